/*
 * Exercises a Windows-style registry API whose keys and values live in an SQLite file under a
 * temporary machine root. The main fixture opens Software\Test in a fresh root before a test body
 * runs, and its helpers write and read raw value bytes through that one handle. A second fixture
 * opens no key by itself, so a test can damage the store file first and then look at the status
 * and the error text of the first open. Helper programs act as other processes where concurrent
 * writes or change notifications are checked. The last test releases twelve of them together on an
 * empty root.
 */
#include "platform/os/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/sync.h"
#include "platform/os/temp_machine_root.h"
#include "platform/os/tests/os_test_util.h"
#include "testsupport/env.h"
#include "testsupport/files.h"
#include "testsupport/spawn.h"
#include "testsupport/temp_dir.h"

namespace {

using Bytes = std::vector<BYTE>;

// Builds the bytes as the registry stores text: low byte of each unit first, then two zero bytes
// unless the terminator is turned off. For example u"a" gives 61 00 00 00.
Bytes Utf16Bytes(std::u16string_view s, bool terminator = true) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c & 0xFF));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}

// The root is a member, so it exists before SetUp creates the key and is still there when TearDown
// closes it. Keys and values from one test therefore do not reach the next.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }

  // Hands back the status instead of checking it, so the caller decides whether a failure ends the
  // test. The size passed on is in bytes, terminator included for text.
  LSTATUS Set(const char16_t* name, DWORD type, const Bytes& data) {
    return RegSetValueExW(key_, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  }
  // Reads in two steps: a call without a buffer yields the size, a second one fills a buffer of
  // that size. The checks are EXPECT because a function that returns a value cannot use ASSERT. A
  // missing value is reported as a test failure here, so tests of absent values call the API
  // directly.
  Bytes Get(const char16_t* name, DWORD* type = nullptr) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key_, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
    Bytes b(size);
    EXPECT_EQ(RegQueryValueExW(key_, name, nullptr, type, b.data(), &size), ERROR_SUCCESS);
    b.resize(size);
    return b;
  }

  // Returns once the watcher has checked every watch made so far against every change made so far:
  // it checks its watches in the order they were made, so when a watch made now fires on a change
  // made now, the earlier ones have seen all that came before. A watch that has not fired by then
  // will not fire for those changes; no sleep has to guess how long the watcher takes.
  void SettleWatches() {
    // The marker key lies beside Software\Test, not below it, so writing to it does not set off
    // the watches under test, not even one on a subtree. A failed ASSERT in here leaves this
    // helper only; the calling test runs on.
    HKEY marker = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Settle", &marker), ERROR_SUCCESS);
    HANDLE fired = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The watch has to be in place before the write below, or there would be no later change for
    // it to fire on.
    ASSERT_EQ(RegNotifyChangeKeyValue(marker, FALSE, REG_NOTIFY_CHANGE_LAST_SET, fired, TRUE), ERROR_SUCCESS);
    // A second call in the same test writes the same four zero bytes over the existing value, so
    // the helper relies on such a rewrite counting as a change. The temporary vector lives until
    // the call has returned.
    ASSERT_EQ(RegSetValueExW(marker, u"n", 0, REG_DWORD, Bytes(4).data(), 4), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fired, 10000), WAIT_OBJECT_0);
    CloseHandle(fired);
    RegCloseKey(marker);
  }

  // Declared before the handle and built before SetUp runs, since creating a key needs a machine
  // root to put the store in.
  zy::TempMachineRoot root_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes) {
  const DWORD dword = 0x12345678;
  const ULONGLONG qword = 0x1122334455667788ULL;
  // Two strings with their terminators and one more terminator to end the list: 4 bytes for "a", 6
  // for "bc" and 2 at the end, 12 in all.
  Bytes multi = Utf16Bytes(u"a");
  Bytes second = Utf16Bytes(u"bc");
  multi.insert(multi.end(), second.begin(), second.end());
  multi.insert(multi.end(), {0, 0});
  struct Case {
    const char16_t* name;
    DWORD type;
    Bytes data;
  } cases[] = {
      {u"Text", REG_SZ, Utf16Bytes(u"C:\\Srv\\")},
      {u"Empty", REG_SZ, Utf16Bytes(u"")},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%TEMP%\\x")},
      {u"Multi", REG_MULTI_SZ, multi},
      {u"Dword", REG_DWORD, Bytes(reinterpret_cast<const BYTE*>(&dword), reinterpret_cast<const BYTE*>(&dword) + 4)},
      {u"Qword", REG_QWORD, Bytes(reinterpret_cast<const BYTE*>(&qword), reinterpret_cast<const BYTE*>(&qword) + 8)},
      {u"Binary", REG_BINARY, Bytes{0, 1, 2, 0xFF, 0}},
      {u"NoBytes", REG_BINARY, Bytes{}},
      {u"", REG_SZ, Utf16Bytes(u"default")},
  };
  // Everything is written before anything is read back, so a value that overwrote or disturbed
  // another one would show up in the second loop.
  for (const auto& c : cases) ASSERT_EQ(Set(c.name, c.type, c.data), ERROR_SUCCESS);
  for (const auto& c : cases) {
    DWORD type = 0;
    // For NoBytes the size comes back as 0, and both reads must still succeed: a value without
    // data exists and is not the same as a missing one.
    EXPECT_EQ(Get(c.name, &type), c.data) << zy::ToU8(c.name);
    EXPECT_EQ(type, c.type);
  }
  // Seven characters and the terminator are 8 units of 2 bytes, so 16.
  EXPECT_EQ(Get(u"Text").size(), (7u + 1u) * 2u);  // the terminator is part of the size
  EXPECT_EQ(Get(nullptr), Utf16Bytes(u"default"));  // NULL and "" both name the default value
}

TEST_F(RegistryTest, ShortBufferGivesMoreDataAndTheSizeNeeded) {
  ASSERT_EQ(Set(u"Text", REG_SZ, Utf16Bytes(u"abcdef")), ERROR_SUCCESS);
  BYTE small[4] = {};
  // The size goes in as the room available and comes out as the room needed. Here 4 goes in, and
  // six letters plus a terminator, 7 units of 2 bytes, bring back 14. The type is filled in even
  // though the data did not fit.
  DWORD size = sizeof small, type = 0;
  EXPECT_EQ(RegQueryValueExW(key_, u"Text", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(type, REG_SZ);
  // A DWORD read of a longer value (as a caller reading 4 bytes would)
  DWORD d = 0;
  // Has to be set again, because the call above left 14 in it. With that number the next call
  // would be told that the 4-byte variable has room for the whole text.
  size = 4;
  EXPECT_EQ(RegQueryValueExW(key_, u"Text", nullptr, nullptr, reinterpret_cast<BYTE*>(&d), &size), ERROR_MORE_DATA);
}

TEST_F(RegistryTest, NarrowCallsSpeakUtf8) {
  // Five letters, two of which take two bytes in UTF-8: 7 bytes, or 8 with the terminator. As
  // UTF-16 the same text takes 6 units, or 12 bytes, so the narrow calls must convert both the
  // text and the size.
  const char* text = "Grüße";
  ASSERT_EQ(RegSetValueExA(key_, "Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1)),
            ERROR_SUCCESS);
  EXPECT_EQ(Get(u"greeting"), Utf16Bytes(u"Grüße"));  // stored as UTF-16LE with its terminator
  char buf[32] = {};
  DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(RegQueryValueExA(key_, "GREETING", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, text);
  // The size reported is that of the converted text, 8 bytes, not the 12 bytes in the store.
  EXPECT_EQ(size, std::strlen(text) + 1);
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // The fixture made this path under the other root, so finding it here would mean that the roots
  // share their keys.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key_, u"Nothing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key_, u"Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Nowhere"), ERROR_FILE_NOT_FOUND);
  // A number that no call in this test handed out as a handle. It must be refused as a handle,
  // which is a different answer from a value that is not there.
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x4242));
  EXPECT_EQ(RegQueryValueExW(bogus, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirSpelling) {
  HKEY k = nullptr;
  // Differs from the created path in case and has a backslash at the end; both must lead to the
  // same key.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\test\\", 0, KEY_READ, &k), ERROR_SUCCESS);
  ASSERT_EQ(Set(u"MajorVersion", REG_DWORD, Bytes{1, 0, 0, 0}), ERROR_SUCCESS);
  // Writes through a second handle and with another spelling of the name. It must replace the data
  // of the existing value, not add a second value next to it.
  EXPECT_EQ(RegSetValueExW(k, u"MAJORVERSION", 0, REG_DWORD, Bytes{2, 0, 0, 0}.data(), 4), ERROR_SUCCESS);
  EXPECT_EQ(Get(u"majorversion"), (Bytes{2, 0, 0, 0}));
  char16_t name[64];
  DWORD chars = 64;
  // The value at index 0 still shows the spelling of the first write, although the data now comes
  // from the second.
  ASSERT_EQ(RegEnumValueW(key_, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"MajorVersion");
  DWORD disposition = 0;
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\TEST", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // The path is given in the spelling SetUp created it with, not in the one used to open this
  // handle.
  EXPECT_EQ(zy::RegKeyPath(again), u"HKEY_LOCAL_MACHINE\\Software\\Test");
  RegCloseKey(again);
  RegCloseKey(k);
}

TEST_F(RegistryTest, SubkeysEnumerateAlphabeticallyValuesInCreationOrder) {
  // The mix of cases tells the orders apart: by character code the result would be A, B2, a1, b,
  // c, while the expected order ignores case and puts a1 before b and b before B2.
  for (const char16_t* n : {u"b", u"A", u"c", u"B2", u"a1"}) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key_, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  std::vector<std::u16string> keys;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    // Set anew on each turn, because the call replaces the room given with the length of the name.
    // Left alone, the room would shrink to the last name's length and the next name might not fit.
    DWORD chars = 256;
    LSTATUS e = RegEnumKeyExW(key_, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    // The length handed back does not count the terminator, unlike the room passed in, which must
    // include it.
    EXPECT_EQ(chars, std::u16string(name).size());
    keys.push_back(name);
  }
  EXPECT_THAT(keys, ::testing::ElementsAre(u"A", u"a1", u"b", u"B2", u"c"));

  for (const char16_t* n : {u"zeta", u"alpha", u"Mid"}) ASSERT_EQ(Set(n, REG_DWORD, Bytes(4)), ERROR_SUCCESS);
  ASSERT_EQ(Set(u"ZETA", REG_DWORD, Bytes{9, 0, 0, 0}), ERROR_SUCCESS);  // rewriting keeps the place
  std::vector<std::u16string> values;
  for (DWORD i = 0;; ++i) {
    DWORD chars = 256;
    LSTATUS e = RegEnumValueW(key_, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    values.push_back(name);
  }
  EXPECT_THAT(values, ::testing::ElementsAre(u"zeta", u"alpha", u"Mid"));

  DWORD chars = 2;  // "a1" needs 3 with its terminator... "A" fits
  // Index 1 is "a1" in the sorted order checked above.
  EXPECT_EQ(RegEnumKeyExW(key_, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  BYTE data[2];
  DWORD dataSize = sizeof data, type = 0;
  // Back to full room for the name, so that the short data buffer is the one reason for the error.
  // Index 0 is zeta with 4 bytes of data against 2 bytes of room.
  chars = 256;
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &chars, nullptr, &type, data, &dataSize), ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 4u);

  // The totals follow from the entries above: five subkeys, the longest names being a1 and B2 with
  // 2 characters; three values, since ZETA rewrote zeta; the longest value name is alpha with 5;
  // and the data is 4 bytes each. Name lengths are without the terminator.
  DWORD subKeys = 0, maxSub = 0, nValues = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &nValues, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 5u);
  EXPECT_EQ(maxSub, 2u);
  EXPECT_EQ(nValues, 3u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, 4u);
}

TEST_F(RegistryTest, DeletingKeys) {
  HKEY child = nullptr, leaf = nullptr;
  // One call makes both levels, Child and the Leaf below it.
  ASSERT_EQ(RegCreateKeyW(key_, u"Child\\Leaf", &leaf), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyW(key_, u"Child", &child), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key_, u"Child"), ERROR_ACCESS_DENIED);  // it has a subkey
  ASSERT_EQ(RegSetValueExW(leaf, u"v", 0, REG_DWORD, Bytes(4).data(), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key_, u"child\\LEAF"), ERROR_SUCCESS);
  DWORD size = 0;
  // The handle outlives its key. The deleted key is noticed before the value name is looked at, so
  // a value that once existed and one that never did get the same answer.
  EXPECT_EQ(RegQueryValueExW(leaf, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(leaf, u"never", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  HKEY under = nullptr;
  EXPECT_EQ(RegOpenKeyW(leaf, u"X\\Y", &under), ERROR_KEY_DELETED);  // a deleted base, not a missing subkey
  // The base key Child is still there and just its Leaf is gone, so this is an ordinary missing
  // path, unlike the call before.
  EXPECT_EQ(RegOpenKeyW(child, u"Leaf\\Y", &under), ERROR_FILE_NOT_FOUND);
  // The same call that was refused above succeeds now that the subkey is gone.
  EXPECT_EQ(RegDeleteKeyW(key_, u"Child"), ERROR_SUCCESS);
  // Both keys are deleted by now, but the handles are still open and have to be closed.
  RegCloseKey(leaf);
  RegCloseKey(child);

  HKEY deep = nullptr;
  ASSERT_EQ(RegCreateKeyW(key_, u"T\\U\\V", &deep), ERROR_SUCCESS);
  RegCloseKey(deep);
  // Removes T together with U and V below it, where a plain delete would be refused because of the
  // subkeys. T itself goes too, as the next open shows.
  EXPECT_EQ(RegDeleteTreeW(key_, u"T"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyW(key_, u"T", &deep), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);  // a root stays
}

TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNothing) {
  const zy::test::Helper a({"regwrite", "Software\\Test\\Shared", "a", "1000"});
  const zy::test::Helper b({"regwrite", "Software\\Test\\Shared", "b", "1000"});
  ASSERT_TRUE(a && b);
  HANDLE both[] = {a.get(), b.get()};
  // Waits for both to end, not just the first, so the counts below are taken when no writer is
  // left.
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, zy::test::kProcessLimitMs), WAIT_OBJECT_0);
  for (HANDLE h : both) {
    // Starts at a value other than 0, so that a failed query of the exit code is not read as
    // success.
    DWORD code = 99;
    GetExitCodeProcess(h, &code);
    EXPECT_EQ(code, 0u);
  }
  HKEY shared = nullptr;
  ASSERT_EQ(RegOpenKeyW(key_, u"Shared", &shared), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2000u);
  // The count alone would not show an enumeration that returns one name twice and skips another.
  // Gathering the names in a set does: a repeated name would leave fewer than 2000.
  std::set<std::string> names;
  char name[32];
  for (DWORD i = 0; i < values; ++i) {
    DWORD chars = sizeof name;
    ASSERT_EQ(RegEnumValueA(shared, i, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 2000u);
  EXPECT_TRUE(names.count("a999") && names.count("b0"));
  RegCloseKey(shared);
}

TEST_F(RegistryTest, NotificationFiresOnChangeByAnotherProcess) {
  // An auto-reset event: the successful wait below takes the signal away, so a later zero wait can
  // only see a new one.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  // Lets the watcher do a full pass first, so the timeout below means that registering a watch
  // does not signal it, not that the watcher was slow.
  SettleWatches();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // Runs the change in a separate process; the watch must notice it through the shared store, not
  // through calls made in this process.
  ASSERT_EQ(zy::test::RunHelper({"regset", "Software\\Test", "Changed", "yes"}), 0u);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);

  // One-shot: a further change needs a new registration.
  ASSERT_EQ(Set(u"Again", REG_DWORD, Bytes(4)), ERROR_SUCCESS);
  SettleWatches();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_F(RegistryTest, NotificationHonoursSubtreeAndFilter) {
  HANDLE flat = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE tree = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE names = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HKEY sub = nullptr;
  // Made before the watches are set, since creating it afterwards would itself be a name change
  // below the watched key.
  ASSERT_EQ(RegCreateKeyW(key_, u"Sub", &sub), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, flat, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_LAST_SET, tree, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_NAME, names, TRUE), ERROR_SUCCESS);
  // The value is set one level below the watched key and no name changes at that key. Just the
  // watch that includes the subtree may fire.
  ASSERT_EQ(RegSetValueExW(sub, u"deep", 0, REG_DWORD, Bytes(4).data(), 4), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(tree, 10000), WAIT_OBJECT_0);
  // Still needed after tree has fired: watches are checked in the order they were made, and names
  // comes after tree, so its check may not have happened yet.
  SettleWatches();
  EXPECT_EQ(WaitForSingleObject(flat, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(names, 0), WAIT_TIMEOUT);
  HKEY added = nullptr;
  // A new direct subkey is a name change, which the third watch is waiting for.
  ASSERT_EQ(RegCreateKeyW(key_, u"Added", &added), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(names, 10000), WAIT_OBJECT_0);
  RegCloseKey(added);
  HANDLE closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(sub, FALSE, REG_NOTIFY_CHANGE_LAST_SET, closing, TRUE), ERROR_SUCCESS);
  // Makes sure the earlier write to this key does not set off the new watch, so the signal after
  // the close can only come from the close.
  SettleWatches();
  EXPECT_EQ(WaitForSingleObject(closing, 0), WAIT_TIMEOUT);
  RegCloseKey(sub);  // closing the key signals its notification
  // Waits with no time allowed: the event must already be signalled when the close returns.
  EXPECT_EQ(WaitForSingleObject(closing, 0), WAIT_OBJECT_0);
  CloseHandle(closing);
  for (HANDLE h : {flat, tree, names}) CloseHandle(h);
}

// A descriptor given to the create becomes the list of a key it makes; a key that was there keeps its
// own; a list that cannot be set makes no key.
TEST_F(RegistryTest, CreateGivesANewKeyTheDescriptorsList) {
  // Gives the number of entries in the key's list, or -1 if the key has no list at all. The two
  // differ in Windows security: an empty list is still a list, and it grants nobody access.
  auto entries = [](HKEY key) {
    DWORD size = 0;
    EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> sd(size);
    EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, sd.data(), &size), ERROR_SUCCESS);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
    return dacl == nullptr ? -1 : static_cast<int>(dacl->AceCount);
  };
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinNetworkServiceSid, nullptr, sid, &sidSize));
  BYTE list[64];
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(list), sizeof list, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(reinterpret_cast<PACL>(list), ACL_REVISION, 0, KEY_READ, sid));
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  // The descriptor stores a pointer to the list, not a copy, so the buffer has to stay alive and
  // unchanged while the descriptor is used in the calls below.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(list), FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &sd, FALSE};

  HKEY made = nullptr, existing = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(key_, u"Made", 0, nullptr, 0, KEY_ALL_ACCESS, &attributes, &made, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(entries(made), 1);
  // Opened again without a descriptor: the single entry from the creation must still be there.
  ASSERT_EQ(RegCreateKeyExA(key_, "Made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &existing, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(entries(existing), 1);
  RegCloseKey(existing);
  // Made without a descriptor, so its list starts empty. The next call offers a list with one
  // entry, and a count of 0 afterwards shows that the offer was ignored.
  ASSERT_EQ(RegCreateKeyExW(key_, u"Plain", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &existing, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExW(key_, u"Plain", 0, nullptr, 0, KEY_ALL_ACCESS, &attributes, &made, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(entries(made), 0) << "an existing key keeps its own list";
  RegCloseKey(existing);
  RegCloseKey(made);

  // The list says it holds an entry that is larger than the list itself, so it must be rejected as
  // a whole.
  BYTE broken[16] = {ACL_REVISION, 0, 16, 0, 1, 0, 0, 0, ACCESS_ALLOWED_ACE_TYPE, 0, 40, 0};
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(broken), FALSE));
  // Cleared so that the null check below proves the failed call wrote no handle.
  made = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key_, u"Broken", 0, nullptr, 0, KEY_ALL_ACCESS, &attributes, &made, nullptr),
            ERROR_INVALID_ACL);
  EXPECT_EQ(made, nullptr);
  // The refused list must not leave a half-made key behind.
  EXPECT_EQ(RegOpenKeyExW(key_, u"Broken", 0, KEY_READ, &made), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SecurityAndRemoteCallsAreAcceptedLocally) {
  EXPECT_EQ(RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr), ERROR_SUCCESS);
  // Granting an account access the way an installer does: read, add an entry, write back.
  DWORD size = 0;
  ASSERT_EQ(RegGetKeySecurity(key_, 7, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> sd(size);
  ASSERT_EQ(RegGetKeySecurity(key_, 7, sd.data(), &size), ERROR_SUCCESS);
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  // The key made by SetUp has a list, but one without entries, so the entry added below will be
  // the only one.
  EXPECT_EQ(dacl->AceCount, 0);
  DWORD sidSize = 0;
  // This first call is meant to fail: without a buffer it just reports how many bytes the
  // identifier needs.
  EXPECT_FALSE(CreateWellKnownSid(WinNetworkServiceSid, nullptr, nullptr, &sidSize));
  std::vector<BYTE> sid(sidSize);
  ASSERT_TRUE(CreateWellKnownSid(WinNetworkServiceSid, nullptr, sid.data(), &sidSize));
  EXPLICIT_ACCESS_W ea{};
  ea.grfAccessPermissions = KEY_ALL_ACCESS;
  ea.grfAccessMode = GRANT_ACCESS;
  ea.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  // The account is given by name, so the call that builds the list has to look it up. The
  // comparison with the well-known identifier further down checks that the lookup found the right
  // one.
  ea.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  ea.Trustee.TrusteeType = TRUSTEE_IS_USER;
  std::u16string account = u"Network Service";
  ea.Trustee.ptstrName = account.data();
  PACL granted = nullptr;
  // Produces a new list from the old entries plus the new one and leaves the old list alone. The
  // caller owns the result and releases it with LocalFree.
  ASSERT_EQ(SetEntriesInAclW(1, &ea, dacl, &granted), ERROR_SUCCESS);
  ASSERT_EQ(granted->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(granted, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Mask, KEY_ALL_ACCESS);
  EXPECT_TRUE(EqualSid(&allowed->SidStart, sid.data()));
  DWORD absSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
  // A descriptor read from a key is one contiguous block, and Windows does not let a new list be
  // set in that form. It is first turned into the form that holds pointers; this call just asks
  // for the sizes.
  EXPECT_FALSE(MakeAbsoluteSD(sd.data(), nullptr, &absSize, nullptr, &daclSize, nullptr, &saclSize, nullptr,
                              &ownerSize, nullptr, &groupSize));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Buffers are made for the descriptor and its list. The system list, owner and group are passed
  // as null in the next call, which is expected to succeed that way.
  HLOCAL abs = LocalAlloc(LPTR, absSize), d = LocalAlloc(LPTR, daclSize);
  ASSERT_TRUE(MakeAbsoluteSD(sd.data(), abs, &absSize, static_cast<PACL>(d), &daclSize, nullptr, &saclSize, nullptr,
                             &ownerSize, nullptr, &groupSize));
  ASSERT_TRUE(SetSecurityDescriptorDacl(abs, TRUE, granted, FALSE));
  EXPECT_EQ(RegSetKeySecurity(key_, 7, abs), ERROR_SUCCESS);
  // Freed only after the key's security is set, because the descriptor points to the granted list.
  for (HLOCAL h : {abs, d, static_cast<HLOCAL>(granted)}) LocalFree(h);
  // The list set is the list read back, by this and by a new handle.
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Test", 0, KEY_READ, &again), ERROR_SUCCESS);
  size = 0;
  ASSERT_EQ(RegGetKeySecurity(again, 7, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
  sd.assign(size, 0);
  ASSERT_EQ(RegGetKeySecurity(again, 7, sd.data(), &size), ERROR_SUCCESS);
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  EXPECT_TRUE(EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, sid.data()));
  DWORD infoSize = 0;
  ASSERT_EQ(RegQueryInfoKeyW(again, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &infoSize, nullptr),
            ERROR_SUCCESS);
  // The security size in the key information must agree with the size the descriptor query
  // reported for the same key.
  EXPECT_EQ(infoSize, size);
  RegCloseKey(again);
  // A list whose entry runs past its size is refused.
  std::vector<BYTE> broken(sizeof(SECURITY_DESCRIPTOR));
  ASSERT_TRUE(InitializeSecurityDescriptor(broken.data(), SECURITY_DESCRIPTOR_REVISION));
  BYTE badAcl[16] = {ACL_REVISION, 0, 16, 0, 1, 0, 0, 0, ACCESS_ALLOWED_ACE_TYPE, 0, 40, 0};
  ASSERT_TRUE(SetSecurityDescriptorDacl(broken.data(), TRUE, reinterpret_cast<PACL>(badAcl), FALSE));
  EXPECT_EQ(RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, broken.data()), ERROR_INVALID_ACL);
  HKEY remote = nullptr;
  // A null machine name means the local machine, and the root comes back as the same predefined
  // handle. Another machine's name is refused as unreachable.
  EXPECT_EQ(RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
  EXPECT_EQ(remote, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegConnectRegistryW(u"\\\\SOMEWHERE-ELSE", HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);
  EXPECT_EQ(RegFlushKey(key_), ERROR_SUCCESS);
}

TEST_F(RegistryTest, SavedKeysRestoreAndLoadElsewhere) {
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyW(key_, u"Inner", &sub), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(sub, u"n", 0, REG_DWORD, Bytes{5, 0, 0, 0}.data(), 4), ERROR_SUCCESS);
  ASSERT_EQ(Set(u"top", REG_SZ, Utf16Bytes(u"t")), ERROR_SUCCESS);
  // Placed in the fresh machine root, so the first save finds no file there. The second save to
  // the same name must refuse to overwrite it.
  std::u16string file = zy::ToU16(root_.path() + "/QEKey");
  ASSERT_EQ(RegSaveKeyW(key_, file.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSaveKeyW(key_, file.c_str(), nullptr), ERROR_ALREADY_EXISTS);

  // Attaches the saved file as a new subtree under another root, which shows that the file carries
  // the subkeys and values without depending on the original path.
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"Loaded", file.c_str()), ERROR_SUCCESS);
  HKEY loaded = nullptr;
  ASSERT_EQ(RegOpenKeyW(HKEY_USERS, u"Loaded\\Inner", &loaded), ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(loaded, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 5u);
  // Closed before the unload, since Windows will not unload a subtree while keys in it are open.
  RegCloseKey(loaded);
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, u"Loaded"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyW(HKEY_USERS, u"Loaded", &loaded), ERROR_FILE_NOT_FOUND);

  // Added after the save, so a restore that merged would keep it. It must be gone afterwards,
  // which shows that the restore replaces the key's content. The old handle stays usable, as the
  // reads below go through it.
  ASSERT_EQ(Set(u"later", REG_DWORD, Bytes(4)), ERROR_SUCCESS);
  ASSERT_EQ(RegRestoreKeyW(key_, file.c_str(), 0), ERROR_SUCCESS);  // back to the saved state
  DWORD size2 = 0;
  EXPECT_EQ(RegQueryValueExW(key_, u"later", nullptr, nullptr, nullptr, &size2), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(u"top"), Utf16Bytes(u"t"));
  RegCloseKey(sub);

  HKEY same = nullptr;  // a predefined root opened without a subkey is that root
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

// Bad stores: a fresh root each, no key opened before the damage.
class BrokenRegistryTest : public ::testing::Test {
 protected:
  zy::TempMachineRoot root_;
  std::string db() const { return root_.path() + "/registry.db"; }
  // The first access to the store in these tests, so a damaged file is met here. Returns the
  // status for the test to compare and closes the key if the open did succeed.
  LSTATUS Open() {
    HKEY k = nullptr;
    LSTATUS e = RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software", &k);
    if (e == ERROR_SUCCESS) RegCloseKey(k);
    return e;
  }
};

TEST_F(BrokenRegistryTest, GarbageFileIsABadDatabase) {
  // The stream is a temporary, so it is closed at the end of this statement and the bytes are in
  // the file before the open below.
  std::ofstream(db()) << std::string(5000, 'x');
  EXPECT_EQ(Open(), ERROR_BADDB);
  EXPECT_THAT(zy::RegistryErrorText(), ::testing::HasSubstr(db()));
  EXPECT_THAT(zy::RegistryErrorText(), ::testing::HasSubstr("not a registry database"));
}

TEST_F(BrokenRegistryTest, DamagedPagesAreReportedCorrupt) {
  // Written by another process, so that this one has not opened the store before the damage. The
  // many values make the file large enough for the overwritten range to hold data.
  ASSERT_EQ(zy::test::RunHelper({"regwrite", "Software\\Test", "value", "2000"}), 0u);
  {  // fold the write-ahead log into the file, so that the damage below hits live pages
    sqlite3* direct = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &direct), SQLITE_OK);
    sqlite3_exec(direct, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(direct);
  }
  {
    // Opened for both reading and writing, which keeps the existing content; opening for writing
    // alone would empty the file.
    std::fstream f(db(), std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites bytes 16384 up to 57344, ten blocks of 4096. The start of the file with the
    // SQLite header stays intact, so it still looks like a database and the damage is found
    // further in.
    f.seekp(4 * 4096);
    std::string junk(10 * 4096, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  LSTATUS e = Open();
  // Either status will do, but the error text must speak of corruption in both cases.
  EXPECT_TRUE(e == ERROR_REGISTRY_CORRUPT || e == ERROR_BADDB) << e;
  EXPECT_THAT(zy::RegistryErrorText(), ::testing::HasSubstr("corrupt"));
}

TEST_F(BrokenRegistryTest, ForeignDatabaseAndUnopenableFile) {
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
    // Gives a valid SQLite file that holds someone else's table, so the refusal must come from
    // checking the content, not from a failure to read it.
    sqlite3_exec(other, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  EXPECT_EQ(Open(), ERROR_BADDB);
  std::filesystem::remove(db());
  // A directory now stands where the store should be. The second open must look at the path again
  // and not repeat the earlier error.
  std::filesystem::create_directory(db());
  EXPECT_EQ(Open(), ERROR_CANTOPEN);
  EXPECT_THAT(zy::RegistryErrorText(), ::testing::HasSubstr("not a regular file"));
}

TEST(RegistryRootTest, NoMachineRootIsAClearFailure) {
  // Takes the variable out of the environment for the length of this test. No temporary root is
  // made here, so there is no place for a store.
  zy::testsupport::ScopedEnv noRoot("ZY_MACHINE_ROOT", std::nullopt);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software", &k), ERROR_CANTOPEN);
  EXPECT_THAT(zy::RegistryErrorText(), ::testing::HasSubstr("ZY_MACHINE_ROOT"));
}

}  // namespace

namespace {

// Twelve processes started at once on an empty machine root, each opening every store the root
// holds (registry, event log, named mutexes): one makes each store, the others wait for it and open
// what it made; none fails. Eight rounds, a fresh root each. Each process waits on a gate (its
// standard input) until all have started; on every way out of a round, a failed assertion included,
// they are killed first and their gates closed after, so that none runs on into a root being removed.
TEST(FreshRoot, TwelveProcessesAtOnceOpenEveryStore) {
  constexpr int kProcesses = 12;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    zy::testsupport::TempDir errors;
    // The order of these locals matters, as they are destroyed in reverse: first the processes,
    // then the gates, then the root, and last the directory with the error output.
    const zy::TempMachineRoot root;
    std::vector<zy::UniqueFd> gates;
    std::vector<std::unique_ptr<zy::testsupport::ChildTree>> started;
    for (int i = 0; i < kProcesses; ++i) {
      int gate = -1;
      zy::testsupport::SpawnOptions options;
      // Receives this side's end of the pipe to the child's standard input; the child waits on it.
      options.inputPipe = &gate;
      options.error = errors.File(std::to_string(i));
      started.push_back(std::make_unique<zy::testsupport::ChildTree>(
          std::vector<std::string>{zy::test::HelperPath(), "openroot", "p" + std::to_string(i)}, options));
      ASSERT_GT(started.back()->pid(), 0);
      // From here on the descriptor is owned by the vector, so clearing the vector closes it.
      gates.emplace_back(gate);
    }
    gates.clear();  // all of them go at once
    for (int i = 0; i < kProcesses; ++i) {
      const int status = started[i]->Wait(std::chrono::seconds(120));
      // The child's error output is read only when the check fails, so that the message says why
      // it ended badly.
      EXPECT_EQ(status, 0) << zy::testsupport::ReadWholeFile(errors.File(std::to_string(i)));
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\FreshRoot", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // One value per process, so 12; a smaller number would mean that a write was lost while the
    // store was being made.
    EXPECT_EQ(values, static_cast<DWORD>(kProcesses));
    RegCloseKey(key);
  }
}

}  // namespace
