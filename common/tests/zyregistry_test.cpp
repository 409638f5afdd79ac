/*
 * Exercises the registry wrapper CZyRegistry against a temporary machine root, from path handling
 * and typed values to key trees, saved hives, access lists, change notices and remote connections.
 * Each test gets a fresh root, so tests may reuse key names and count on exact contents. Results
 * are checked through the wrapper, through raw registry calls, through a text export of a key, or
 * through a separate tool process working on the same root. Several tests rely on the object being
 * able to name a key without having it open: value calls open it on demand, while calls such as
 * Flush and SaveKey report an invalid handle.
 */
#include "common/zyregistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "platform/os/machine_info.h"
#include "platform/os/registry_text.h"
#include "platform/os/sync.h"
#include "platform/os/temp_machine_root.h"
#include "testsupport/env.h"
#include "testsupport/zymachine_run.h"

namespace {

// Built from the stored length, so an embedded or missing terminator would show up in a
// comparison.
std::u16string Text(const CQeString& s) { return std::u16string(s.GetSafeText(), s.GetLength()); }

std::string Export(const std::u16string& path) {
  std::string text;
  EXPECT_EQ(zy::ExportRegText(path, text), ERROR_SUCCESS);
  return text;
}

// gtest builds a new fixture for every test, so root_ is set up before the test body and removed
// after it.
class ZyRegistryTest : public ::testing::Test {
 protected:
  zy::TempMachineRoot root_;
};

TEST_F(ZyRegistryTest, PathsAppendAndClimb) {
  // A trailing backslash is not doubled, and an empty path gets no leading one.
  struct Case {
    const char16_t* path;
    const char16_t* name;
    const char16_t* appended;
  } cases[] = {{u"A", u"B", u"A\\B"}, {u"A\\", u"B", u"A\\B"}, {u"", u"B", u"B"}};
  for (const Case& c : cases) {
    CZyRegistry reg(HKEY_LOCAL_MACHINE, c.path, false);
    reg.AppendSubKey(c.name, false);
    EXPECT_EQ(Text(reg.GetSubKeyName()), c.appended);
  }
  CZyRegistry reg(HKEY_LOCAL_MACHINE, u"A\\B\\C", false);
  reg.OpenParentKey();
  EXPECT_EQ(Text(reg.GetSubKeyName()), u"A\\B");
  // Nothing here created A\B beforehand; climbing still leaves the object with an open key.
  EXPECT_TRUE(reg.IsOpen());
  reg.SetSubKey(u"A", false);
  // "A" has no parent within the path, so the climb stays where it is instead of ending at an
  // empty name.
  reg.OpenParentKey();
  EXPECT_EQ(Text(reg.GetSubKeyName()), u"A");
  EXPECT_TRUE(reg.IsOpen());

  CZyRegistry empty(HKEY_LOCAL_MACHINE, nullptr, false);
  // A null path names no key, so even Open(true) fails. With false, Open does not create what is
  // missing.
  EXPECT_EQ(empty.Open(true), ERROR_INVALID_HANDLE);
  CZyRegistry missing(HKEY_LOCAL_MACHINE, u"Software\\Missing", false);
  EXPECT_EQ(missing.Open(false), ERROR_FILE_NOT_FOUND);
  CZyProductRegistry product(true);
  EXPECT_TRUE(product.IsOpen());
  EXPECT_EQ(Text(product.GetSubKeyName()), u"Software\\Quorvel Systems\\Quorvel Orvane");
}

// An attached key belongs to the object; calls that need a key say so without one.
TEST_F(ZyRegistryTest, KeysTakenOverAndMissing) {
  HKEY raw = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Raw", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw,
                            nullptr),
            ERROR_SUCCESS);
  {
    // Wraps the raw handle for this block only; the destructor closes it, which the second
    // RegCloseKey below confirms by failing.
    CZyRegistry owner(raw);
    EXPECT_EQ(owner.SetDwordValue(u"V", 3), ERROR_SUCCESS);
    EXPECT_EQ(owner.Flush(), ERROR_SUCCESS);
    DWORD values = 0;
    EXPECT_EQ(owner.QueryInfoKey(nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                                 nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 1u);
  }
  EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);  // closed by its owner
  // The key exists, but this object was told not to open it. These calls do not open it on demand
  // as the value calls do.
  CZyRegistry closed(HKEY_LOCAL_MACHINE, u"Software\\Raw", false);
  EXPECT_EQ(closed.Flush(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closed.ReplaceKey(u"new", u"old"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closed.RestoreKey(u"file"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closed.CloseKey(), ERROR_INVALID_HANDLE);
  CZyRegistry noRoot(nullptr, u"Software\\Raw", false);
  EXPECT_EQ(noRoot.LoadKey(), ERROR_INVALID_HANDLE);
  // The count has no error code to return, so -1 stands for failure and cannot be mistaken for an
  // empty key.
  EXPECT_EQ(noRoot.GetSubKeyCount(), -1);
  EXPECT_FALSE(noRoot.ValueExists(u"V"));
}

TEST_F(ZyRegistryTest, TypedValues) {
  CZyRegistry reg(HKEY_LOCAL_MACHINE, u"Software\\Typed", false);
  // The object was made without opening the key, so this first write also opens it, creating it on
  // the way.
  ASSERT_EQ(reg.SetDwordValue(u"Count", 7), ERROR_SUCCESS);
  // Success is returned although nothing is written, so a caller cannot tell from the result
  // whether its value was stored.
  EXPECT_EQ(reg.SetDwordValue(u"Count", 9, FALSE), ERROR_SUCCESS);  // kept: no overwrite
  DWORD n = 0;
  ASSERT_EQ(reg.GetValue(u"Count", &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 7u);
  ASSERT_EQ(reg.SetStringValue(u"Name", u"Alpha"), ERROR_SUCCESS);
  CQeString s;
  ASSERT_EQ(reg.GetValue(u"Name", s), ERROR_SUCCESS);
  EXPECT_EQ(Text(s), u"Alpha");
  BYTE bytes[3] = {1, 2, 3};
  ASSERT_EQ(reg.SetBinaryValue(u"Blob", bytes, 3), ERROR_SUCCESS);
  // size goes in as the buffer's capacity, 8 bytes, and comes out as the length of the data, 3.
  DWORD type = 0, size = 8;
  BYTE read[8] = {};
  ASSERT_EQ(reg.QueryValue(u"Blob", &type, read, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(read, bytes, 3), 0);
  EXPECT_TRUE(reg.ValueExists(u"count"));  // names ignore case
  EXPECT_FALSE(reg.ValueExists(u"Other"));
  EXPECT_EQ(reg.DeleteValue(u"Blob"), ERROR_SUCCESS);
  // Count and Name remain: the write of Count that was not to overwrite added nothing, and Blob is
  // deleted.
  EXPECT_EQ(reg.GetValueCount(), 2);

  // A 600-character text needs more than the first read; %NAME% is expanded, and cut to a buffer.
  std::u16string long600(600, u'x');
  ASSERT_EQ(reg.SetStringValue(u"Long", long600.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(reg.GetValue(u"Long", s), ERROR_SUCCESS);
  EXPECT_EQ(Text(s), long600);
  // Has to live until the last read below, because %ZY_REG_TEST% is replaced when the value is
  // read, not when it is stored.
  zy::testsupport::ScopedEnv var("ZY_REG_TEST", "expanded-value-that-is-long");
  ASSERT_EQ(reg.SetStringValue(u"Path", u"%ZY_REG_TEST%\\file"), ERROR_SUCCESS);
  ASSERT_EQ(reg.GetValue(u"Path", s, false, true), ERROR_SUCCESS);
  EXPECT_EQ(Text(s), u"expanded-value-that-is-long\\file");
  WCHAR small[24];  // holds the stored text, not its expansion
  // The size is in bytes: 24 characters are 48. The stored text takes 19 with its terminator and
  // fits; the expansion has 32, so 23 are kept and the terminator takes the last place. The call
  // still succeeds, and size reports the 48 bytes used.
  size = sizeof small;
  ASSERT_EQ(reg.GetValue(u"Path", small, &size, false, true), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(small), u"expanded-value-that-is-");
  EXPECT_EQ(size, 48u);
}

TEST_F(ZyRegistryTest, WrongTypesAndUnterminatedTexts) {
  CZyRegistry reg(HKEY_LOCAL_MACHINE, u"Software\\Typed", false);
  ASSERT_EQ(reg.SetStringValue(u"Text", u"longer than four bytes"), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetStringValue(u"Short", u"a"), ERROR_SUCCESS);  // four bytes with its terminator
  ASSERT_EQ(reg.SetDwordValue(u"Number", 5), ERROR_SUCCESS);
  DWORD n = 123;
  // The longer text fails on its size before its type matters. "a" and its terminator fill exactly
  // four bytes, so only the type check can turn it away. Neither failure touches n.
  EXPECT_EQ(reg.GetValue(u"Text", &n), ERROR_MORE_DATA);
  EXPECT_EQ(reg.GetValue(u"Short", &n), ERROR_INVALID_DATATYPE);
  EXPECT_EQ(n, 123u);
  DWORD four = 0x01020304;
  // Four bytes of binary data are accepted as a number; the type need not be REG_DWORD.
  ASSERT_EQ(reg.SetBinaryValue(u"Four", &four, 4), ERROR_SUCCESS);
  ASSERT_EQ(reg.GetValue(u"Four", &n), ERROR_SUCCESS);
  EXPECT_EQ(n, four);
  // Filled beforehand to show that a failed read leaves the caller's string alone.
  CQeString s(u"unchanged");
  EXPECT_EQ(reg.GetValue(u"Number", s), ERROR_INVALID_DATATYPE);
  EXPECT_EQ(reg.GetValue(u"Missing", s), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Text(s), u"unchanged");

  // A text stored without its terminator ends with its data, at every size (odd ones included).
  for (size_t chars : {1u, 511u, 512u, 513u}) {
    std::u16string t(chars, u'q');
    // The 511 case gets one extra byte, 1023 in all, which is half a character and has to be
    // dropped.
    std::vector<BYTE> raw(t.size() * 2 + (chars == 511 ? 1 : 0), 0);
    std::memcpy(raw.data(), t.data(), t.size() * 2);
    // Uses the raw call because SetStringValue would add the terminator. GetKey() is usable here
    // because the writes above have opened the key.
    ASSERT_EQ(RegSetValueExW(reg.GetKey(), u"Raw", 0, REG_SZ, raw.data(), static_cast<DWORD>(raw.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(reg.GetValue(u"Raw", s, false, true), ERROR_SUCCESS);
    EXPECT_EQ(Text(s), t) << chars;
    WCHAR buffer[1024];
    // The buffer is said to be just as large as the data, which leaves no room for a terminator.
    // 512 characters in 1024 bytes therefore come back as 511, and a single character as an empty
    // text.
    DWORD size = static_cast<DWORD>(raw.size());
    ASSERT_EQ(reg.GetValue(u"Raw", buffer, &size, false, true), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buffer), t.substr(0, t.size() - 1)) << chars;  // cut to make room for the end
  }
}

TEST_F(ZyRegistryTest, EnumerationAndKeyTrees) {
  CZyRegistry reg(HKEY_LOCAL_MACHINE, u"Software\\Tree", false);
  // Creating the deepest path makes B and Deep on the way, so Tree has three direct subkeys
  // although only A and C are named directly.
  for (const char16_t* sub : {u"Software\\Tree\\B\\Deep\\Deeper", u"Software\\Tree\\A", u"Software\\Tree\\C"}) {
    CZyRegistry child(HKEY_LOCAL_MACHINE, sub, true);
    ASSERT_TRUE(child.IsOpen());
    child.SetDwordValue(u"V", 1);
  }
  EXPECT_EQ(reg.GetSubKeyCount(), 3);
  std::vector<std::u16string> names;
  CQeString name;
  LONG r;
  while ((r = reg.EnumNextKey(name)) == ERROR_SUCCESS) names.push_back(Text(name));
  EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B", u"C"}));
  ASSERT_EQ(reg.EnumKey(1, name), ERROR_SUCCESS);
  EXPECT_EQ(Text(name), u"B");

  CZyRegistry values(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A", false);
  values.SetStringValue(u"S", u"x");
  WCHAR valueName[32];
  // Counted in characters, unlike the byte sizes of the value calls. Index 1 is S, as V was
  // written first and also sorts after nothing but it.
  DWORD chars = 32, type = 0;
  ASSERT_EQ(values.EnumValue(1, valueName, &chars, &type), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(valueName), u"S");
  EXPECT_EQ(type, REG_SZ);

  ASSERT_EQ(reg.DeleteKey(), ERROR_SUCCESS);  // subkeys and all
  CZyRegistry gone(HKEY_LOCAL_MACHINE, u"Software\\Tree", false);
  EXPECT_EQ(gone.Open(false), ERROR_FILE_NOT_FOUND);
  CZyRegistry missing(HKEY_LOCAL_MACHINE, u"Software\\NeverThere", false);
  // Deleting a key that is not there counts as success, and the next line shows that the attempt
  // did not create it.
  EXPECT_EQ(missing.DeleteKey(), ERROR_SUCCESS);
  EXPECT_EQ(missing.Open(false), ERROR_FILE_NOT_FOUND);
}

TEST_F(ZyRegistryTest, HiveSaveLoadRestore) {
  {
    CZyRegistry a(HKEY_LOCAL_MACHINE, u"Software\\Saved\\Child", true);
    a.SetStringValue(u"Name", u"child");
    CZyRegistry b(HKEY_LOCAL_MACHINE, u"Software\\Saved", true);
    b.SetDwordValue(u"Top", 42);
  }
  std::u16string file = zy::ToU16(root_.path() + "/saved.hive");
  CZyRegistry saved(HKEY_LOCAL_MACHINE, u"Software\\Saved", false);
  EXPECT_EQ(saved.SaveKey(file.c_str(), nullptr), ERROR_INVALID_HANDLE);  // no key open yet
  ASSERT_EQ(saved.Open(false), ERROR_SUCCESS);
  ASSERT_EQ(saved.SaveKey(file.c_str(), nullptr), ERROR_SUCCESS);

  CZyRegistry copy(HKEY_LOCAL_MACHINE, u"Software\\Copy", false);
  ASSERT_EQ(copy.LoadKey(file.c_str()), ERROR_SUCCESS);
  std::string original = Export(u"HKEY_LOCAL_MACHINE\\Software\\Saved");
  std::string loaded = Export(u"HKEY_LOCAL_MACHINE\\Software\\Copy");
  // Puts X in place of the key's own name so that the two exports can be compared line by line.
  // The loop ends because X contains neither name, and no value in the tree contains them either.
  auto body = [](std::string s, const std::string& name) {
    for (size_t at; (at = s.find(name)) != std::string::npos;) s.replace(at, name.size(), "X");
    return s;
  };
  EXPECT_EQ(body(loaded, "Copy"), body(original, "Saved"));

  // Files that are not saved trees fail clearly and leave the keys as they were.
  std::string notHive = root_.path() + "/not.hive";
  std::ofstream(notHive) << "this is not a saved key\n";
  std::string cut = root_.path() + "/cut.hive";
  // Breaks off inside a key line, after a complete header and a valid value. A reader that applied
  // entries as it went would already have written Top by the time it met the damage.
  std::ofstream(cut) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Saved]\n\"Top\"=dword:0000002a\n[HKEY_LOCAL_MA";
  // Opened at once, since RestoreKey works on an open key; LoadKey takes its target from the path
  // instead.
  CZyRegistry target(HKEY_LOCAL_MACHINE, u"Software\\Copy", true);
  for (const std::string& bad : {notHive, cut}) {
    std::u16string w = zy::ToU16(bad);
    EXPECT_EQ(target.RestoreKey(w.c_str()), ERROR_BAD_FORMAT) << bad;
    CZyRegistry other(HKEY_LOCAL_MACHINE, u"Software\\Other", false);
    EXPECT_EQ(other.LoadKey(w.c_str()), ERROR_BAD_FORMAT) << bad;
    EXPECT_EQ(other.Open(false), ERROR_FILE_NOT_FOUND);
  }
  // Two failed restores have left the tree exactly as it was, so a file is checked before the old
  // contents are dropped.
  EXPECT_EQ(Export(u"HKEY_LOCAL_MACHINE\\Software\\Copy"), loaded);
  std::u16string missing = zy::ToU16(root_.path() + "/missing.hive");
  EXPECT_EQ(target.RestoreKey(missing.c_str()), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(target.RestoreKey(file.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(Export(u"HKEY_LOCAL_MACHINE\\Software\\Copy"), loaded);
  // Unloading takes the key away again, so it can no longer be opened.
  EXPECT_EQ(copy.UnloadKey(), ERROR_SUCCESS);
  EXPECT_EQ(copy.Open(false), ERROR_FILE_NOT_FOUND);
}

// The account's entry joins whatever the list held; an entry it already has gets the new mask.
TEST_F(ZyRegistryTest, GrantKeyAccessMergesIntoTheList) {
  // Reads a key's access list back as pairs. The first GetKeySecurity call has no buffer and only
  // learns the size; the second fills it. A null list gives no pairs.
  auto entries = [](const char16_t* path) {
    CZyRegistry reg(HKEY_LOCAL_MACHINE, path, false);
    DWORD size = 0;
    EXPECT_EQ(reg.GetKeySecurity(7, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> sd(size);
    EXPECT_EQ(reg.GetKeySecurity(7, sd.data(), &size), ERROR_SUCCESS);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
    std::vector<std::pair<DWORD, DWORD>> out;  // (last sub-authority of the SID, mask)
    for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      GetAce(dacl, i, &ace);
      auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      auto* sid = reinterpret_cast<BYTE*>(&a->SidStart);
      DWORD last;
      // Byte 1 of a SID is its number of sub-authorities, and they follow the 8 bytes of its head,
      // 4 bytes each. With one the last is at offset 8, with two at 12. memcpy avoids an unaligned
      // read.
      std::memcpy(&last, sid + 8 + 4 * (sid[1] - 1), 4);
      out.emplace_back(last, a->Mask);
    }
    return out;
  };
  // The temporary creates Svc and Child and is gone at once; the grants below work on paths, not
  // on this object.
  CZyRegistry(HKEY_LOCAL_MACHINE, u"Software\\Svc\\Child", true);
  ASSERT_EQ(CZyRegistry::GrantKeyAccess(HKEY_LOCAL_MACHINE, u"Software\\Svc", WinLocalServiceSid, KEY_READ, FALSE),
            ERROR_SUCCESS);
  ASSERT_EQ(CZyRegistry::GrantKeyAccess(HKEY_LOCAL_MACHINE, u"Software\\Svc", WinNetworkServiceSid, 0x2001F, TRUE),
            ERROR_SUCCESS);
  using E = std::vector<std::pair<DWORD, DWORD>>;
  EXPECT_EQ(entries(u"Software\\Svc"), (E{{19, KEY_READ}, {20, 0x2001F}}));
  // Only the second grant was told to include subkeys, so Child has the entry for 20 and not the
  // one for 19.
  EXPECT_EQ(entries(u"Software\\Svc\\Child"), (E{{20, 0x2001F}}));
  ASSERT_EQ(CZyRegistry::GrantKeyAccess(HKEY_LOCAL_MACHINE, u"Software\\Svc", WinNetworkServiceSid, KEY_ALL_ACCESS,
                                        FALSE),
            ERROR_SUCCESS);
  // The mask of 20 is replaced where it stands: no second entry, and the one for 19 is untouched.
  EXPECT_EQ(entries(u"Software\\Svc"), (E{{19, KEY_READ}, {20, KEY_ALL_ACCESS}}));
  // A new key gets the entry without its (not yet existing) subkeys being visited.
  ASSERT_EQ(CZyRegistry::GrantKeyAccess(HKEY_LOCAL_MACHINE, u"Software\\Fresh", WinLocalSystemSid, KEY_READ, TRUE),
            ERROR_SUCCESS);
  EXPECT_EQ(entries(u"Software\\Fresh"), (E{{18, KEY_READ}}));

  // A key made with a descriptor carries its list.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &sidSize));
  // 64 bytes are ample: 8 for the list's head, 8 for the entry's head and mask and 16 for a SID
  // with two sub-authorities make 32.
  std::vector<BYTE> acl(64);
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl.data()), 64, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, 0, KEY_READ, sid));
  std::vector<BYTE> sd(sizeof(SECURITY_DESCRIPTOR));
  ASSERT_TRUE(InitializeSecurityDescriptor(sd.data(), SECURITY_DESCRIPTOR_REVISION));
  // The descriptor keeps a pointer to the list rather than a copy, so acl has to stay alive until
  // the key is made.
  ASSERT_TRUE(SetSecurityDescriptorDacl(sd.data(), TRUE, reinterpret_cast<PACL>(acl.data()), FALSE));
  CZyRegistry made(u"Software\\Made", KEY_ALL_ACCESS, DACL_SECURITY_INFORMATION, sd.data(), true);
  ASSERT_TRUE(made.IsOpen());
  // 545 is the last sub-authority of the built-in Users group; the first is 32, which entries()
  // passes over.
  EXPECT_EQ(entries(u"Software\\Made"), (E{{545, KEY_READ}}));
}

TEST_F(ZyRegistryTest, NotifiedOfAnotherProcessesChange) {
  CZyRegistry reg(HKEY_LOCAL_MACHINE, u"Software\\Watched", true);
  // Manual reset, so the signal stays set until the handle is closed and no wait can use it up.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(reg.NotifyChange(TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  // The request returned without blocking, and the creation of the key before it does not count as
  // a change.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // The change comes from another process and is made in a subkey, so it is noticed only if the
  // watch covers the subtree and works across processes.
  auto r = zytest::RunZymachine(root_.path(), {"reg", "add", "HKLM\\Software\\Watched\\Sub", "/v", "X", "/t",
                                               "REG_DWORD", "/d", "5", "/f"});
  ASSERT_EQ(r.code, 0);
  // The 10 s are an upper limit for a slow machine; the wait ends as soon as the event is set.
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST_F(ZyRegistryTest, RemoteRegistry) {
  WCHAR self[256];
  DWORD chars = 256;
  ASSERT_TRUE(GetComputerNameW(self, &chars));
  // No name and this machine's own name both lead to the local registry, yet the object still
  // reports itself as remote.
  for (const WCHAR* name : {static_cast<const WCHAR*>(nullptr), static_cast<const WCHAR*>(self)}) {
    CZyRegistry* local = nullptr;
    ASSERT_EQ(CZyRegistry::ConnectRemote(name, HKEY_LOCAL_MACHINE, &local), ERROR_SUCCESS);
    EXPECT_TRUE(local->IsRemote());
    EXPECT_TRUE(local->IsOpen());
    EXPECT_EQ(Text(local->GetSubKeyName()), u"Software\\Brenmoor");
    EXPECT_EQ(local->SetDwordValue(u"Reached", 1), ERROR_SUCCESS);
    // ConnectRemote hands over a new object that the caller must delete.
    delete local;
  }

  CZyRegistry* remote = nullptr;
  EXPECT_EQ(CZyRegistry::ConnectRemote(u"\\\\ELSEWHERE", HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);
  // On failure no object is handed out, so there is nothing to delete.
  EXPECT_EQ(remote, nullptr);
  // The reason is in the event log: 103, the machine and why its service manager did not answer.
  auto tool = zytest::RunZymachine(root_.path(), {"events"});
  ASSERT_EQ(tool.code, 0);
  EXPECT_NE(tool.out.find("QuorvelOrvane_ZyCommon\t103"), std::string::npos) << tool.out;
  EXPECT_NE(tool.out.find("\\\\ELSEWHERE | OpenSCManager failed 0x800706ba"), std::string::npos) << tool.out;

  // This machine's remote-registry service known and stopped: event 104 with the machine's name.
  CZyRegistry(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\RemoteRegistry", true);
  CZyRegistry::ReportRemoteRegistryState(self);
  tool = zytest::RunZymachine(root_.path(), {"events"});
  // The tool separates fields with tabs, so the search pins source, number and machine name
  // together in one entry.
  EXPECT_NE(tool.out.find("QuorvelOrvane_ZyCommon\t104\t0\t" + zy::ToU8(self) + " | "), std::string::npos)
      << tool.out;
}

}  // namespace
