// The database login: GetDbCredentials and SetDbCredentials through the layer callers use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>

#include "platform/crypto/dpapi.h"
#include "platform/os/registry.h"
#include "platform/os/security.h"
#include "security/wyencrypt/tests/wy_test_util.h"
#include "security/wyencrypt/wy_login.h"
#include "security/wyencrypt/wy_store.h"
#include "security/wyencrypt/wyencrypt.h"
#include "platform/os/os_owners.h"
#include "platform/os/sync.h"
#include "platform/os/temp_machine_root.h"
#include "testsupport/scoped.h"
#include "testsupport/spawn.h"

namespace {

using wytest::AuditEvents;
using wytest::CapturingSink;
using wytest::StoreRoot;
using wytest::U8;
using zy::testsupport::ScopedSetter;

// One read's outcome. The texts are filled only when the call succeeds, while the two counts are
// kept as the call left them even on failure, so a test can check the lengths reported for a
// buffer that was too small.
struct Login {
  HRESULT hr;
  std::u16string name, password;
  DWORD nameCount, passwordCount;
};

// The room counts characters without the terminator: with 9, a nine-character password is accepted
// and its zero lands at index 9. The arrays are larger than any room the tests pass, and the '#'
// filling shows whether the call wrote to a buffer at all. Keep room below 300, since the check of
// the terminator reads one past the text.
Login Get(DWORD room = 127) {
  WCHAR name[300], pwd[300];
  std::fill(std::begin(name), std::end(name), u'#');
  std::fill(std::begin(pwd), std::end(pwd), u'#');
  DWORD n = room, p = room;
  HRESULT hr = GetDbCredentials(name, &n, pwd, &p);
  Login l{hr, {}, {}, n, p};
  if (SUCCEEDED(hr)) {
    // The texts are cut by the returned counts, not at the first zero, so a count that disagrees
    // with the text shows up in the callers' comparisons.
    l.name.assign(name, n);
    l.password.assign(pwd, p);
    EXPECT_EQ(name[n], 0);
    EXPECT_EQ(pwd[p], 0);
  } else {
    EXPECT_EQ(name[0], u'#');  // nothing written on failure
    EXPECT_EQ(pwd[0], u'#');
  }
  return l;
}

// Opens the store's key, making it if it is absent. The caller owns the handle and must close it.
HKEY StoreKey() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, wy::kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

// Writes a value behind the store's back, with a type and bytes of the test's choosing, so that a
// test can plant data which SetDbCredentials would not produce.
void SetRaw(const char16_t* value, DWORD type, const std::vector<BYTE>& data) {
  HKEY key = StoreKey();
  RegSetValueExW(key, value, 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
}

// Asks for the size first and then reads into a buffer of that size. A missing value and one of
// zero length both come back empty, so an empty result alone does not tell them apart.
std::vector<BYTE> GetRaw(const char16_t* value) {
  HKEY key = StoreKey();
  DWORD type = 0, size = 0;
  std::vector<BYTE> out;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    out.resize(size);
    RegQueryValueExW(key, value, nullptr, &type, out.data(), &size);
  }
  RegCloseKey(key);
  return out;
}

TEST(Login, StoresAndReadsBackWithASizeQueryFirst) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"dbuser", u"Pa$$w0rd!"), S_OK);
  // Null buffers with zero counts make this a size query. The lengths leave out the terminator: 6
  // for "dbuser" and 9 for the password.
  DWORD n = 0, p = 0;
  ASSERT_EQ(GetDbCredentials(nullptr, &n, nullptr, &p), S_OK);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(p, 9u);
  Login l = Get();
  EXPECT_EQ(l.hr, S_OK);
  EXPECT_EQ(l.name, u"dbuser");
  EXPECT_EQ(l.password, u"Pa$$w0rd!");
  // The registry holds protected blobs, not the texts.
  std::vector<BYTE> blob = GetRaw(wy::kPasswordValue);
  std::string raw(blob.begin(), blob.end());
  // The pattern is the start of the password as little-endian UTF-16. Its length is given
  // explicitly because a plain literal would end at the first zero byte and search for "P" alone.
  EXPECT_EQ(raw.find(std::string("P\0a\0$", 5)), std::string::npos);
  // Exactly a buffer of the length: accepted.
  EXPECT_EQ(Get(9).hr, S_OK);
}

TEST(Login, LengthAndCharacterRules) {
  StoreRoot root;
  CapturingSink sink;
  // Declared after the sink, so it is destroyed first even when an ASSERT leaves the test early;
  // the optional also lets the test take the sink off part-way with reset().
  std::optional<ScopedSetter<wy::DiagSink*>> useSink(std::in_place, wy::SetDiagSink, &sink);
  // 127 characters is the longest text accepted and fills the default room of Get exactly; 128 is
  // one too many for either argument.
  std::u16string longest(127, u'a');
  EXPECT_EQ(SetDbCredentials(longest.c_str(), longest.c_str()), S_OK);
  EXPECT_EQ(Get().name, longest);
  std::u16string tooLong(128, u'a');
  EXPECT_EQ(SetDbCredentials(tooLong.c_str(), u"x"), E_INVALIDARG);
  EXPECT_TRUE(sink.Has(u"The length of the variable 'szName' is too long; Max=127, Actual=128"));
  EXPECT_EQ(SetDbCredentials(u"x", tooLong.c_str()), E_INVALIDARG);
  EXPECT_TRUE(sink.Has(u"The length of the variable 'szPassword' is too long; Max=127, Actual=128"));
  // A name must have at least one character, unlike a password, which may be empty as the end of
  // this test shows. Null is refused for both.
  EXPECT_EQ(SetDbCredentials(u"", u"x"), E_INVALIDARG);
  EXPECT_TRUE(sink.Has(u"The length of the variable 'szName' is 0; It must be greater than 0"));
  EXPECT_EQ(SetDbCredentials(nullptr, u"x"), E_INVALIDARG);
  EXPECT_EQ(SetDbCredentials(u"x", nullptr), E_INVALIDARG);

  // Each row breaks a character rule in one argument, except the last two. The row with a blank in
  // both expects the name's code, which fixes the order of the checks, and the last row gathers
  // punctuation that must stay allowed.
  struct Case {
    const char16_t* name;
    const char16_t* password;
    HRESULT expected;
  } cases[] = {
      {u"a~b", u"ok", E_WYENCRYPT_INVALID_USER}, {u"a.b", u"ok", E_WYENCRYPT_INVALID_USER},
      {u"a:b", u"ok", E_WYENCRYPT_INVALID_USER}, {u"a b", u"ok", E_WYENCRYPT_INVALID_USER},
      {u"a\\b", u"ok", E_WYENCRYPT_INVALID_USER}, {u"a\u00e9", u"ok", E_WYENCRYPT_INVALID_USER},
      {u"ok", u"a~b", E_WYENCRYPT_INVALID_PWD},  {u"ok", u"a;b", E_WYENCRYPT_INVALID_PWD},
      {u"ok", u"a\"b", E_WYENCRYPT_INVALID_PWD}, {u"ok", u"a/b", E_WYENCRYPT_INVALID_PWD},
      {u"a b", u"a b", E_WYENCRYPT_INVALID_USER},  // the name first
      {u"!}", u"!#$%&'()*+,-<=>?@[]^_`{|}", S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(SetDbCredentials(c.name, c.password), c.expected) << U8(c.name);
  useSink.reset();

  // An empty password is stored and read back as an empty text.
  ASSERT_EQ(SetDbCredentials(u"user", u""), S_OK);
  // Get also checks that the terminator replaced the '#' at index 0, so an empty password is
  // really written out and not just reported with a count of 0.
  Login l = Get();
  EXPECT_EQ(l.hr, S_OK);
  EXPECT_EQ(l.password, u"");
  EXPECT_EQ(l.passwordCount, 0u);
}

TEST(Login, BadBuffersAreRefusedWithoutWritingThem) {
  StoreRoot root;
  CapturingSink sink;
  std::optional<ScopedSetter<wy::DiagSink*>> useSink(std::in_place, wy::SetDiagSink, &sink);
  ASSERT_EQ(SetDbCredentials(u"longer-name", u"secret"), S_OK);
  // Counted after the successful store, whose own event is already in the log, so that the
  // comparison below sees only what the two refused calls add.
  size_t events = AuditEvents().size();
  WCHAR name[8], pwd[8];
  DWORD zero = 0, some = 7;
  // Only the name's count is 0 here; the password's is usable. One zero count beside a real buffer
  // is enough for a refusal, because a size query needs null buffers.
  EXPECT_EQ(GetDbCredentials(name, &zero, pwd, &some), E_INVALIDARG);
  EXPECT_TRUE(sink.Has(u"The buffers 'szName' and 'szPassword' are not NULL, but the buffer sizes are set to 0."));
  EXPECT_EQ(GetDbCredentials(name, nullptr, pwd, &some), E_INVALIDARG);
  EXPECT_EQ(AuditEvents().size(), events);  // argument faults are not audited
  useSink.reset();

  // A login longer than the buffer is refused whole: neither cut nor written past the end.
  Login l = Get(10);
  // "longer-name" has 11 characters, one more than the room of 10, while "secret" with 6 would
  // fit. Both are still withheld, and both counts return the needed lengths so that the caller can
  // retry with larger buffers.
  EXPECT_EQ(l.hr, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(l.nameCount, 11u);
  EXPECT_EQ(l.passwordCount, 6u);
}

TEST(Login, AuditEventsCarryTheirStrings) {
  StoreRoot root;
  // No logger: the first id of a failure pair and four strings; successes of reads are not audited.
  EXPECT_EQ(Get().hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  EXPECT_EQ(Get().hr, S_OK);
  auto events = AuditEvents();
  // Three calls give two events: the read that found nothing, then the store. The successful read
  // after them leaves none while no logger is started.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventId, 2010u);
  EXPECT_EQ(events[0].eventType, EVENTLOG_AUDIT_FAILURE);
  EXPECT_EQ(events[0].category, 9);
  ASSERT_EQ(events[0].strings.size(), 4u);
  EXPECT_NE(events[0].strings[0].find(u"\\"), std::u16string::npos);
  // 0x80070002 is Win32 error 2, file not found, wrapped as an HRESULT.
  EXPECT_EQ(events[0].strings[3], u"[0x80070002; The system cannot find the file specified.]");
  EXPECT_EQ(events[1].eventId, 2012u);
  EXPECT_EQ(events[1].eventType, EVENTLOG_AUDIT_SUCCESS);
  EXPECT_EQ(events[1].strings.size(), 3u);

  // A started logger with every flag: the second id, the diagnostic file, and the read's success.
  wy::ResetForTest();
  CapturingSink sink;
  std::optional<ScopedSetter<wy::DiagSink*>> useSink(std::in_place, wy::SetDiagSink, &sink);
  EXPECT_EQ(Get().hr, S_OK);
  DWORD n = 0, p = 0;
  EXPECT_EQ(GetDbCredentials(nullptr, &n, nullptr, &p), S_OK);  // a size query: no event
  EXPECT_EQ(SetDbCredentials(u"user", u"p w"), E_WYENCRYPT_INVALID_PWD);
  useSink.reset();
  events = AuditEvents();
  // The two earlier events are still in the log. The read adds 2009 and the refused password adds
  // 2014, while the size query between them adds nothing.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].eventId, 2009u);
  EXPECT_EQ(events[3].eventId, 2014u);
  ASSERT_EQ(events[3].strings.size(), 5u);
  EXPECT_EQ(events[3].strings[4], u"/var/log/zy/diag.log");
  EXPECT_TRUE(sink.Has(u"Entering WyEncrypt!GetDbCredentials()"));
  EXPECT_TRUE(sink.Has(u"Leaving WyEncrypt!GetDbCredentials(): [0x00000000; S_OK]"));
  // The stored name must not leak into the diagnostic lines, so no message written during these
  // calls may contain "user", not even as part of another word.
  for (const auto& line : sink.lines) EXPECT_EQ(line.find(u"user"), std::u16string::npos) << U8(line);
}

TEST(Login, AnAccountNotOnTheListIsRefusedAndAudited) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  // Neither this account nor its groups are on the list at first. The "audio" group is what lets
  // it in later, without the account being named.
  wy::Identity stranger{1234, u"stranger", {u"users", u"audio"}, u"probe"};
  std::optional<ScopedSetter<const wy::Identity*>> identity(std::in_place, wy::SetIdentityForTest, &stranger);
  EXPECT_EQ(Get().hr, E_WYENCRYPT_BAD_ACCOUNT);
  EXPECT_EQ(SetDbCredentials(u"other", u"pw"), E_WYENCRYPT_BAD_ACCOUNT);
  auto events = AuditEvents();
  // Counted from the end, because the store made before the identity changed has already logged
  // its own event. The refused read comes first with 2010, the refused store last with 2013.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].eventId, 2010u);
  EXPECT_EQ(events.back().eventId, 2013u);
  EXPECT_EQ(events.back().strings[1], u"0");
  EXPECT_EQ(events.back().strings[2], u"probe");
  EXPECT_NE(events.back().strings[0].find(u"\\stranger"), std::u16string::npos);
  // A group on the list lets it in; root always is.
  wytest::SetAllowedAccounts({u"dbadmins", u"audio"});
  // The name is still "user", which also proves that the refused store of "other" changed nothing.
  EXPECT_EQ(Get().name, u"user");
  wy::Identity root0{0, u"root", {u"root"}, u"probe"};
  wytest::SetAllowedAccounts({});
  // emplace destroys the old setter before it builds the new one. In the other order, the old
  // one's clean-up would come after root's identity had been set.
  identity.emplace(wy::SetIdentityForTest, &root0);
  EXPECT_EQ(Get().hr, S_OK);
  identity.reset();
}

TEST(Login, BadStoredValuesFailWithTheirCodes) {
  StoreRoot root;
  CapturingSink sink;
  std::optional<ScopedSetter<wy::DiagSink*>> useSink(std::in_place, wy::SetDiagSink, &sink);
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  // Kept so that the end of the test can put the valid blob back and show that the failures in
  // between leave nothing behind.
  std::vector<BYTE> good = GetRaw(wy::kNameValue);

  // The type is checked before the bytes are used: REG_SZ is 1, where REG_BINARY, 3, is expected.
  SetRaw(wy::kNameValue, REG_SZ, {'u', 0, 0, 0});
  EXPECT_EQ(Get().hr, E_UNEXPECTED);
  EXPECT_TRUE(sink.Has(u"The data found in 'WyEncryptName' is not the proper data type. Expected: 3; Actual: 1"));

  std::vector<BYTE> tampered = good;
  // Flips a single bit near the end. Size and type stay right, so the refusal has to come from
  // unprotecting the data and not from the earlier type check.
  tampered[tampered.size() - 20] ^= 0x40;
  SetRaw(wy::kNameValue, REG_BINARY, tampered);
  EXPECT_EQ(Get().hr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));

  // Protected under the same entropy with another description: refused, also the next time.
  const char16_t other[] = u"Some Other Component's Text....";
  std::vector<BYTE> plain = {'u', 0, 0};
  // The entropy is counted as 12 bytes, without the literal's terminator. It has to match the
  // store's own byte for byte, or unprotecting would fail first and the description would never be
  // compared.
  DATA_BLOB in{3, plain.data()}, entropy{12, reinterpret_cast<BYTE*>(const_cast<char*>("Moraq Tuvein"))}, out{};
  ASSERT_TRUE(CryptProtectData(&in, other, &entropy, nullptr, nullptr, 0x54, &out));
  SetRaw(wy::kNameValue, REG_BINARY, std::vector<BYTE>(out.pbData, out.pbData + out.cbData));
  // CryptProtectData allocates the output and leaves it to the caller to free. The bytes have
  // already been copied into the registry value by now.
  LocalFree(out.pbData);
  EXPECT_EQ(Get().hr, E_UNEXPECTED);
  // The second read guards against a value that was decrypted and then rejected being served from
  // the cache.
  EXPECT_EQ(Get().hr, E_UNEXPECTED);
  EXPECT_TRUE(sink.Has(u"The decrypted encryption description does NOT match the expected decryption string!"));
  useSink.reset();

  SetRaw(wy::kNameValue, REG_BINARY, good);
  EXPECT_EQ(Get().name, u"user");
}

TEST(Login, AValueOfAnySizeIsReadWhole) {
  StoreRoot root;
  // The sizes cover an empty value, both sides of 1024 bytes, and one beyond what a 16-bit length
  // can hold.
  for (size_t size : {size_t(0), size_t(1), size_t(1024), size_t(1025), size_t(70000)}) {
    std::vector<BYTE> data(size);
    // Neighbouring bytes differ, starting 1, 8, 15, so a copy that is cut or shifted by a few
    // bytes does not compare equal.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 7 + 1);
    SetRaw(wy::kNameValue, REG_BINARY, data);
    wy::CWyLockedBlob blob;
    ASSERT_EQ(wy::GetDataValueFromRegistry(wy::kNameValue, blob), S_OK) << size;
    EXPECT_EQ(blob.Bytes(), data) << size;
  }
  wy::CWyLockedBlob blob;
  // A missing value is an error, whereas the zero-length one in the loop above is read
  // successfully as no bytes.
  EXPECT_EQ(wy::GetDataValueFromRegistry(u"WyEncryptNoSuchValue", blob), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(Login, ARegistryCopiedFromAnotherMachineRootDoesNotDecrypt) {
  // The process id keeps test runs that go on at the same time from using the same file.
  std::string saved = std::filesystem::temp_directory_path() / ("wy-registry-" + std::to_string(getpid()));
  {
    // The inner block ends the first root before the second is made; only the saved file carries
    // the registry across.
    StoreRoot first;
    ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
    ASSERT_EQ(GenerateSessionKey(FALSE), S_OK);
    ASSERT_EQ(RegSaveKeyW(HKEY_LOCAL_MACHINE, wytest::U16(saved).c_str(), nullptr), ERROR_SUCCESS);
  }
  StoreRoot second;
  ASSERT_EQ(RegRestoreKeyW(HKEY_LOCAL_MACHINE, wytest::U16(saved).c_str(), 0), ERROR_SUCCESS);
  std::filesystem::remove(saved);
  // Lets the test's account pass the check, so that the failures below come from decryption and
  // not from a refused account.
  wytest::SetAllowedAccounts({u"root"});
  EXPECT_EQ(Get().hr, static_cast<HRESULT>(NTE_BAD_KEY_STATE));
  DWORD size = 0;
  BYTE data[1] = {1};
  // The data key is bound to its machine root just as the login is. Even a size query fails, so
  // the key is needed before any length is returned.
  EXPECT_EQ(EncryptDataBlobBinary(data, 1, nullptr, &size), static_cast<HRESULT>(NTE_BAD_KEY_STATE));
  const auto events = AuditEvents();
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().strings.size(), 4u);
  EXPECT_EQ(events.back().strings[3], u"[0x8009000B; Key not valid for use in specified state.]");
}

// With every flag on, the internal functions write their entry and exit lines and the account check
// and key reading write their detail and allocation lines.
TEST(Login, InternalFunctionsWriteTheirLines) {
  StoreRoot root;
  CapturingSink sink;
  wy::SetDiagSink(&sink);
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  EXPECT_EQ(Get().hr, S_OK);
  // The first read goes through the registry and decryption functions, the second through the kept
  // login. Both are made so that the lines of both ways are captured.
  EXPECT_EQ(Get().hr, S_OK);  // from the masked cache
  ASSERT_EQ(GenerateSessionKey(FALSE), S_OK);
  // The six bytes are "abc" in UTF-16, and their encrypted form takes the whole of the 8-byte
  // blob, which is the length handed to both decrypting calls.
  BYTE text[6] = {'a', 0, 'b', 0, 'c', 0}, blob[8], back[8];
  DWORD size = 0;
  ASSERT_EQ(EncryptDataBlobBinary(text, 6, blob, &size), S_OK);
  ASSERT_EQ(DecryptDataBlobBinary(blob, 8, back, &size), S_OK);
  WCHAR plain[8];
  ASSERT_EQ(DecryptDataBlobText(blob, 8, plain, &size), S_OK);
  // Removed by hand, since no scoped setter is used here, and before the sink goes out of scope.
  wy::SetDiagSink(nullptr);
  for (const char16_t* function :
       {u"_Initialize", u"_GenerateRandomNumber", u"_VerifyCallingAccount", u"_ValidateAccount", u"_GetWindowsAccount",
        u"_GetProcessName", u"_EncryptString", u"_EncryptData", u"_SetDataValueInRegistry",
        u"_GetCredentialsFromRegistry", u"_GetDataValueFromRegistry", u"_DecryptString", u"_DecryptData",
        u"_EncryptAndSaveCredentials", u"_DecryptSavedCredentials", u"_DoesSessionKeyExist", u"_GenerateSessionKey",
        u"_GetSessionKey", u"_GetSessionKeyFromRegistry", u"_ImportSessionKey", u"_EncryptDataWithSessionKey",
        u"_DecryptDataWithSessionKey", u"_DecryptTextWithSessionKey", u"_WriteAuditEvent"}) {
    EXPECT_TRUE(sink.Has(u"Entering WyEncrypt!" + std::u16string(function) + u"()")) << U8(function);
    // The text stops after the colon because the exit line continues with the result, which this
    // check leaves open.
    EXPECT_TRUE(sink.Has(u"Leaving WyEncrypt!" + std::u16string(function) + u"(): ")) << U8(function);
  }
  for (const char16_t* line : {u"Opening the process token for the current process: /",
                               u"for the TOKEN_GROUP for this process", u"for the TOKEN_USER for this process",
                               u"Leaving WyEncrypt!_GenerateRandomNumber(): [0x00000000; S_OK]"})
    EXPECT_TRUE(sink.Has(line)) << U8(line);
}

// An exception inside ends the call with E_UNEXPECTED, its failure audit event and a caught-exception
// report (event 100) that names the source file where it was caught: the export's own, or the
// internal function's that catches it.
TEST(Login, ACaughtExceptionIsReportedWhereItWasCaught) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  ASSERT_EQ(GenerateSessionKey(FALSE), S_OK);
  // Each row pairs the line text given to the throwing sink with the function, source file and
  // audit id expected to report it. With a sink attached, a failure takes the second id of its
  // pair, so the read expects 2011 here and not 2010.
  const struct {
    const char16_t* trigger;
    const char16_t* function;
    const char16_t* file;
    DWORD auditId;
    std::function<HRESULT()> call;
  } cases[] = {
      {u"Encrypting the input value", u"EncryptDataBlobBinary", u"wy_blobs.cpp", 2017,
       [] {
         BYTE data[3] = {1, 2, 3}, out[8];
         DWORD size = 0;
         return EncryptDataBlobBinary(data, 3, out, &size);
       }},
      {u"Getting the value of 'WyEncryptName'", u"_GetDataValueFromRegistry", u"wy_store.cpp", 2011,
       [] { return Get().hr; }},
  };
  for (const auto& c : cases) {
    wy::ResetForTest();
    wytest::ThrowingSink sink(c.trigger);
    wy::SetDiagSink(&sink);
    EXPECT_EQ(c.call(), E_UNEXPECTED) << U8(c.function);
    // The sink lives only for this turn of the loop, so it has to be taken off before the turn
    // ends. The check above does not return early, which means this line is reached even when it
    // fails.
    wy::SetDiagSink(nullptr);
    EXPECT_TRUE(sink.Has(u"Exception caught in " + std::u16string(c.function))) << U8(c.function);
    EXPECT_EQ(AuditEvents().back().eventId, c.auditId) << U8(c.function);
    // The caught-exception report is logged under a different event source from the audit event,
    // so it has to be fetched separately.
    const auto reports = wytest::Events(u"QuorvelOrvane_ZyCommon");
    ASSERT_FALSE(reports.empty());
    ASSERT_GE(reports.back().strings.size(), 2u);
    EXPECT_EQ(reports.back().strings[0], c.file);
    EXPECT_GT(std::stoi(U8(reports.back().strings[1])), 0);
  }
}

// Every failure the store, its registry or its data protection can return has a text in audit
// events and lines, never "??".
TEST(Login, EveryFailureCodeHasAText) {
  const DWORD win32[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,  ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
                         ERROR_NOT_ENOUGH_MEMORY, ERROR_BAD_FORMAT,  ERROR_INVALID_DATA,  ERROR_WRITE_FAULT,
                         ERROR_READ_FAULT,      ERROR_GEN_FAILURE,   ERROR_LOCK_VIOLATION, ERROR_FILE_EXISTS,
                         ERROR_INVALID_PARAMETER, ERROR_DISK_FULL,   ERROR_INSUFFICIENT_BUFFER, ERROR_MORE_DATA,
                         ERROR_NO_MORE_ITEMS,   ERROR_NOACCESS,      ERROR_BADDB,         ERROR_BADKEY,
                         ERROR_CANTOPEN,        ERROR_CANTWRITE,     ERROR_REGISTRY_CORRUPT, ERROR_REGISTRY_IO_FAILED,
                         ERROR_KEY_DELETED,     ERROR_INVALID_ACL,   ERROR_INVALID_SECURITY_DESCR};
  // Each code is wrapped the way the store returns it, for example 2 as 0x80070002, because the
  // text is looked up by HRESULT.
  for (DWORD e : win32) EXPECT_EQ(wy::HrText(HRESULT_FROM_WIN32(e)).find(u"??"), std::u16string::npos) << e;
  // These are cryptographic provider codes, which are HRESULTs already and must not be wrapped
  // again; 0x8009000B is NTE_BAD_KEY_STATE.
  for (uint32_t code : {0x80090003u, 0x80090005u, 0x8009000Bu, 0x80090016u})
    EXPECT_EQ(wy::HrText(static_cast<HRESULT>(code)).find(u"??"), std::u16string::npos) << std::hex << code;
}

TEST(Login, UnprotectsOnlyWhenTheRegistryChanged) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"first", u"one"), S_OK);
  // The count keeps running, so the test compares differences from this point.
  unsigned before = wy::LoginUnprotectCount();
  EXPECT_EQ(Get().name, u"first");
  EXPECT_EQ(Get().name, u"first");
  EXPECT_EQ(wy::LoginUnprotectCount() - before, 2u);  // name and password, once
  ASSERT_EQ(SetDbCredentials(u"second", u"two"), S_OK);
  Login l = Get();
  EXPECT_EQ(l.name, u"second");
  EXPECT_EQ(l.password, u"two");
  // The second store changed the registry, so the next read unprotected two values again, taking
  // the difference from 2 to 4.
  EXPECT_EQ(wy::LoginUnprotectCount() - before, 4u);
}

// A writer that dies at any step leaves the old login or the new one, never a mix.
TEST(Login, AWriterKilledMidWayLeavesAWholeLogin) {
  // The step is where the child dies, and the login is what a reader must find afterwards. At step
  // 1 the old one still stands; from step 2 on the new one counts, even though its writer did not
  // finish.
  struct Case {
    int step;
    const char16_t* name;
    const char16_t* password;
  } cases[] = {{1, u"old", u"oldpw"}, {2, u"new", u"newpw"}, {3, u"new", u"newpw"}};
  for (const Case& c : cases) {
    StoreRoot root;
    ASSERT_EQ(SetDbCredentials(u"old", u"oldpw"), S_OK);
    pid_t pid = fork();
    if (pid == 0) {
      // The hook is a plain function pointer, so the lambda may not capture. A static can be used
      // without capturing, and after the fork it belongs to the child alone.
      static int stop;
      stop = c.step;
      wy::SetWriteStepHookForTest(+[](int step) {
        // _exit skips destructors and exit handlers, so the child neither hands the mutex back nor
        // cleans up the root that its parent still uses.
        if (step == stop) _exit(0);
      });
      SetDbCredentials(u"new", u"newpw");
      // Reached only if the hook never saw the chosen step. The parent's check for status 0
      // therefore also proves that the child died where it was meant to.
      _exit(1);
    }
    ASSERT_EQ(zy::testsupport::Wait(pid), 0) << "step " << c.step;
    // The writer died owning the mutex: the first wait reports it, and hands the mutex back.
    EXPECT_EQ(Get().hr, E_WYENCRYPT_TIMEOUT);
    Login l = Get();
    EXPECT_EQ(l.hr, S_OK);
    EXPECT_EQ(l.name, c.name) << "step " << c.step;
    EXPECT_EQ(l.password, c.password) << "step " << c.step;
    // By the time a login has been read, the values of the unfinished write must be gone at each
    // step, or a later read could take them up again.
    EXPECT_TRUE(GetRaw(u"WyEncryptNewLogin").empty());
    EXPECT_TRUE(GetRaw(u"WyEncryptNewName").empty());
  }
}

// Start-up that cannot make the store's mutex fails as a refused account, and is tried again.
TEST(Login, AStartUpWithoutItsMutexIsTriedAgain) {
  StoreRoot root;
  // A plain file takes the place of the folder, so nothing can be created beneath it and making
  // the mutex fails.
  std::filesystem::remove_all(root.path() + "/mutex");
  std::ofstream(root.path() + "/mutex") << "not a folder";
  DWORD n = 0, p = 0;
  EXPECT_EQ(GetDbCredentials(nullptr, &n, nullptr, &p), E_WYENCRYPT_BAD_ACCOUNT);
  EXPECT_TRUE(AuditEvents().empty());  // a failed start-up is not audited
  std::filesystem::remove(root.path() + "/mutex");
  // No reset is needed in between: the failed start-up must not be remembered, and this call has
  // to go through start-up by itself.
  EXPECT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  EXPECT_EQ(Get().name, u"user");
}

// The entries of an access list: each SID with its access mask, in the list's order.
std::vector<std::pair<std::vector<BYTE>, DWORD>> Entries(PSECURITY_DESCRIPTOR sd) {
  std::vector<std::pair<std::vector<BYTE>, DWORD>> out;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // A descriptor without a list, or with a null one, gives no entries. It then fails the
  // comparison with the five expected ones instead of passing unnoticed.
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr) return out;
  EXPECT_EQ(dacl->AclRevision, ACL_REVISION);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // The SID is stored in place, starting at the SidStart field and running past the end of the
    // struct, so its length has to come from the SID itself.
    auto* sid = reinterpret_cast<BYTE*>(&allowed->SidStart);
    // The bytes are copied because the caller reuses the descriptor's buffer for the next object.
    out.emplace_back(std::vector<BYTE>(sid, sid + GetLengthSid(sid)), allowed->Mask);
  }
  return out;
}

// Builds the expected list in the same form as Entries, so that a plain comparison covers the
// SIDs, the masks, their number and their order. Changing the order of the types here changes what
// the tests demand.
std::vector<std::pair<std::vector<BYTE>, DWORD>> CommonList() {
  std::vector<std::pair<std::vector<BYTE>, DWORD>> out;
  for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid, WinLocalServiceSid,
                                   WinNetworkServiceSid, WinCreatorOwnerSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    // Goes in as the room available and comes back as the SID's real length, which the copy below
    // relies on.
    DWORD size = sizeof sid;
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid, &size));
    out.emplace_back(std::vector<BYTE>(sid, sid + size), 0x1F003Fu);
  }
  return out;
}

// The store's key, made by the store, and its mutex carry the common list: five allowed entries of
// 0x1F003F, in order; a process that opens the mutex sees the list its maker gave it.
TEST(Login, TheKeyAndTheMutexCarryTheCommonAccessList) {
  zy::TempMachineRoot root;  // no key yet: the store makes it
  wy::ResetForTest();
  // Root is let in without being listed, which matters here because a bare machine root has no
  // list of allowed accounts yet.
  wy::Identity system;
  system.uid = 0;
  system.user = u"root";
  system.process = u"wyencrypt_login_test";
  ScopedSetter<const wy::Identity*> identity(wy::SetIdentityForTest, &system);
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);

  zy::UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wy::kKeyPath, 0, KEY_READ, key.put()), ERROR_SUCCESS);
  DWORD size = 0;
  // The first call passes no buffer and is meant to fail; it is made for the size it reports.
  ASSERT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> sd(size);
  ASSERT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, sd.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(Entries(sd.data()), CommonList());

  zy::UniqueHandle opened(OpenMutexW(SYNCHRONIZE, FALSE, wy::kMutexName));
  ASSERT_TRUE(opened);
  // The first handle is the store's own and the second was opened by name, so the list is shown to
  // belong to the mutex and not to one handle.
  for (HANDLE mutex : {wy::Global().mutex.get(), opened.get()}) {
    ASSERT_FALSE(GetKernelObjectSecurity(mutex, DACL_SECURITY_INFORMATION, nullptr, 0, &size));
    ASSERT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Each handle asks for its own size, so the buffer is made anew and nothing from the previous
    // descriptor can pass for this one.
    sd.assign(size, 0);
    ASSERT_TRUE(GetKernelObjectSecurity(mutex, DACL_SECURITY_INFORMATION, sd.data(), size, &size));
    EXPECT_EQ(Entries(sd.data()), CommonList());
  }
  // The test's handle is closed first and the store's state reset after it, while the machine root
  // still exists.
  opened.reset();
  wy::ResetForTest();
}

// A descriptor that cannot be built ends start-up with its failure, before the mutex; the next call
// starts again.
TEST(Login, AStartUpWhoseDescriptorFailsIsTriedAgain) {
  StoreRoot root;
  CapturingSink sink;
  ScopedSetter<wy::DiagSink*> useSink(wy::SetDiagSink, &sink);
  {
    // This SID is the fourth of the five in the list, so the failure comes with the descriptor
    // partly built. The inner block limits the refusal to the first call.
    ScopedSetter<int> refused(wy::SetRefusedSidForTest, WinNetworkServiceSid, -1);
    DWORD n = 0, p = 0;
    // Error 87 wrapped as an HRESULT is 0x80070057, the code in the lines checked below. Unlike a
    // mutex that cannot be made, this failure reaches the caller with its own code.
    EXPECT_EQ(GetDbCredentials(nullptr, &n, nullptr, &p), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    // Neither the mutex nor the initialised mark may be left behind, or the next call would take
    // start-up as done.
    EXPECT_FALSE(wy::Global().mutex);
    EXPECT_FALSE(wy::Global().initialised);
    EXPECT_TRUE(sink.Has(u"CreateWellKnownSid() failed; GetLastError() returned [0x80070057; "));
    EXPECT_TRUE(sink.Has(u"Leaving WyEncrypt!_CreateCommonSecurityDescriptor(): [0x80070057; "));
    EXPECT_TRUE(AuditEvents().empty());  // a failed start-up is not audited
  }
  EXPECT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  EXPECT_TRUE(wy::Global().initialised);
  EXPECT_EQ(Get().name, u"user");
}

TEST(Login, ClearRemovesTheLogin) {
  StoreRoot root;
  ASSERT_EQ(SetDbCredentials(u"user", u"pw"), S_OK);
  ASSERT_EQ(wy::ClearDbCredentials(), S_OK);
  EXPECT_EQ(Get().hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Clearing a login that is already gone succeeds, so callers need not check first whether there
  // is one.
  EXPECT_EQ(wy::ClearDbCredentials(), S_OK);
}

}  // namespace
