#include "platform/os/sync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <vector>
#include <string>
#include <iterator>
#include <fstream>
#include <thread>

#include "platform/os/process.h"
#include "platform/os/security.h"
#include "platform/os/temp_machine_root.h"
#include "platform/os/tests/os_test_util.h"

namespace {

TEST(EventTest, AutoAndManualReset) {
  HANDLE autoEv = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);  // taken by the first wait
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);

  HANDLE both[] = {manual, autoEv};
  std::thread setter([&] {
    Sleep(30);
    SetEvent(autoEv);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
  setter.join();
  SetEvent(autoEv);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);  // a failed wait-all took nothing
  SetEvent(autoEv);
  SetEvent(manual);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x7777)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
  CloseHandle(autoEv);
  CloseHandle(manual);
}

// A wait takes up to MAXIMUM_WAIT_OBJECTS handles: the last of exactly that many is found; one more
// is refused before anything is waited on.
TEST(EventTest, AWaitTakesExactlyTheMaximumNumberOfHandles) {
  std::vector<HANDLE> events;
  for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i) events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SetEvent(events[MAXIMUM_WAIT_OBJECTS - 1]);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events.data(), FALSE, 0), WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, events.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  for (HANDLE h : events) CloseHandle(h);
}

TEST(SemaphoreTest, CountsAndMaximum) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(s);
}

TEST(SemaphoreTest, AReleaseWakesTheWaitersOfThatSemaphore) {
  // Each blocked wait is woken through the objects it waits for: two waiting on one semaphore, one on
  // another under two handles (the object listed twice for one wait).
  HANDLE one = CreateSemaphoreW(nullptr, 0, 5, nullptr), two = CreateSemaphoreW(nullptr, 0, 5, nullptr);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), one, GetCurrentProcess(), &dup, 0, FALSE, 0));
  std::atomic<DWORD> a{0xDEAD}, b{0xDEAD}, c{0xDEAD};
  std::thread onTwo([&] { a = WaitForSingleObject(two, 30000); });
  std::thread alsoOnTwo([&] { b = WaitForSingleObject(two, 30000); });
  std::thread onOne([&] {
    HANDLE both[] = {one, dup};
    c = WaitForMultipleObjects(2, both, FALSE, 30000);
  });
  ASSERT_TRUE(ReleaseSemaphore(two, 2, nullptr));
  onTwo.join();
  alsoOnTwo.join();
  EXPECT_EQ(a.load(), WAIT_OBJECT_0);
  EXPECT_EQ(b.load(), WAIT_OBJECT_0);
  ASSERT_TRUE(ReleaseSemaphore(one, 1, nullptr));
  onOne.join();
  EXPECT_EQ(c.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(one, 0), WAIT_TIMEOUT);  // the one count went to the one wait
  CloseHandle(dup);
  CloseHandle(one);
  CloseHandle(two);
}

class MutexTest : public ::testing::Test {
 protected:
  zy::TempMachineRoot root_;
};

TEST_F(MutexTest, OwnerMayTakeItAgainOthersWait) {
  HANDLE m = CreateMutexW(nullptr, TRUE, u"Local\\ZyRecursive");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second hold by the owner
  DWORD other = 0;
  BOOL released = TRUE;
  std::thread t([&] {
    other = WaitForSingleObject(m, 20);
    released = ReleaseMutex(m);
  });
  t.join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_FALSE(released);
  ASSERT_TRUE(ReleaseMutex(m));
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  t = std::thread([&] {
    other = WaitForSingleObject(m, 1000);
    ReleaseMutex(m);
  });
  t.join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  CloseHandle(m);
}

// The list a mutex is made with, read back self-relative.
std::vector<BYTE> MutexList(HANDLE m) {
  DWORD size = 0;
  EXPECT_FALSE(GetKernelObjectSecurity(m, DACL_SECURITY_INFORMATION, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> sd(size);
  EXPECT_TRUE(GetKernelObjectSecurity(m, DACL_SECURITY_INFORMATION, sd.data(), size, &size));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  if (dacl == nullptr) return {};  // made without a list: everyone may
  return std::vector<BYTE>(reinterpret_cast<BYTE*>(dacl), reinterpret_cast<BYTE*>(dacl) + dacl->AclSize);
}

// A mutex keeps the list it was made with; opening it, or making it again with another, leaves that
// list; a list that is not valid makes no mutex.
TEST_F(MutexTest, TheListGivenAtCreationIsKept) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &sidSize));
  std::vector<BYTE> list(64);
  auto* acl = reinterpret_cast<PACL>(list.data());
  ASSERT_TRUE(InitializeAcl(acl, 64, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, 0x1F0001, sid));
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &sd, FALSE};

  HANDLE named = CreateMutexW(&attributes, FALSE, u"Global\\ZyListed");
  HANDLE unnamed = CreateMutexW(&attributes, FALSE, nullptr);
  HANDLE plain = CreateMutexW(nullptr, FALSE, u"ZyUnlisted");
  ASSERT_TRUE(named && unnamed && plain);
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, u"ZyListed");
  HANDLE again = CreateMutexW(nullptr, FALSE, u"ZyListed");
  ASSERT_TRUE(opened && again);
  for (HANDLE m : {named, unnamed, opened, again}) EXPECT_EQ(MutexList(m), list);
  EXPECT_TRUE(MutexList(plain).empty());

  BYTE broken[16] = {ACL_REVISION, 0, 16, 0, 1, 0, 0, 0, ACCESS_ALLOWED_ACE_TYPE, 0, 40, 0};
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(broken), FALSE));
  EXPECT_EQ(CreateMutexW(&attributes, FALSE, u"ZyBroken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ACL);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"ZyBroken"), nullptr);
  DWORD size = 0;
  EXPECT_FALSE(GetKernelObjectSecurity(reinterpret_cast<HANDLE>(0x7777), DACL_SECURITY_INFORMATION, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HANDLE h : {named, unnamed, plain, opened, again}) CloseHandle(h);
}

// The list kept in a named mutex's shared file is taken only while it is whole.
TEST_F(MutexTest, ADamagedSharedListIsRefused) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &sidSize));
  std::vector<BYTE> list(64);
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(list.data()), 64, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(reinterpret_cast<PACL>(list.data()), ACL_REVISION, 0, 0x1F0001, sid));
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(list.data()), FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &sd, FALSE};
  HANDLE m = CreateMutexW(&attributes, FALSE, u"ZyDamaged");
  ASSERT_NE(m, nullptr);
  // Another writer of the file makes the list claim more bytes than it has.
  const std::string path = root_.path() + "/mutex/ZyDamaged";
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t at = bytes.find(std::string(list.begin(), list.end()));
  ASSERT_NE(at, std::string::npos);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at + 2));
    file.put(static_cast<char>(0xF0));
  }
  DWORD size = 0;
  EXPECT_FALSE(GetKernelObjectSecurity(m, DACL_SECURITY_INFORMATION, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ACL);
  CloseHandle(m);
}

TEST_F(MutexTest, NamesPrefixesAndExistence) {
  HANDLE a = CreateMutexW(nullptr, FALSE, u"Global\\ZyName");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = CreateMutexW(nullptr, FALSE, u"ZyName");  // the namespace prefix names the same mutex
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = CreateMutexA(nullptr, FALSE, "zyname");  // names are case-sensitive
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"ZyNobody"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE d = OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\ZyName");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  DWORD seen = 0;
  std::thread t([&] { seen = WaitForSingleObject(d, 0); });
  t.join();
  EXPECT_EQ(seen, WAIT_TIMEOUT);
  std::thread u([&] { seen = WaitForSingleObject(c, 0); });
  u.join();
  EXPECT_EQ(seen, WAIT_OBJECT_0);  // the other spelling is free (and is now abandoned by that thread)
  ReleaseMutex(a);
  for (HANDLE h : {a, b, c, d}) CloseHandle(h);
  // Gone with its last handle: a later run starts afresh.
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"ZyName"), nullptr);
  HANDLE fresh = CreateMutexW(nullptr, TRUE, u"ZyName");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE existing = CreateMutexW(nullptr, TRUE, u"ZyName");  // the owner flag is ignored for an existing one
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  std::thread v([&] { seen = WaitForSingleObject(existing, 0); });
  v.join();
  EXPECT_EQ(seen, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(fresh));
  EXPECT_FALSE(ReleaseMutex(existing));  // held once only
  CloseHandle(fresh);
  CloseHandle(existing);
}

TEST_F(MutexTest, ThreadEndingWhileOwningAbandonsIt) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  std::thread([&] { WaitForSingleObject(m, INFINITE); }).join();
  EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
  ReleaseMutex(m);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // abandoned once, usable again
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST_F(MutexTest, KilledChildAbandonsTheMutexItHeld) {
  const zy::test::Helper child({"mutexhold", "Global\\ZyHeldByChild"});
  ASSERT_TRUE(child);
  HANDLE m = nullptr;
  for (int i = 0; i < 500 && !m; ++i) {  // until the child has made it
    m = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\ZyHeldByChild");
    if (!m) Sleep(10);
  }
  ASSERT_NE(m, nullptr);
  DWORD first = 0;
  for (int i = 0; i < 500; ++i) {  // the child takes it right after making it
    first = WaitForSingleObject(m, 0);
    if (first == WAIT_TIMEOUT) break;
    ReleaseMutex(m);
    Sleep(10);
  }
  ASSERT_EQ(first, WAIT_TIMEOUT);

  std::atomic<DWORD> waited{0xDEAD};
  std::thread waiter([&] {
    waited = WaitForSingleObject(m, 30000);
    if (waited == WAIT_ABANDONED) ReleaseMutex(m);
  });
  // Still held while the child lives: a try of our own fails, whatever the waiter's progress.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateProcess(child.get(), 9));
  waiter.join();
  EXPECT_EQ(waited.load(), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(child.get(), 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
}

}  // namespace
