// The store's lines and audit events through the process's logger under the component "WyEncrypt":
// they land in the diagnostic file that start-up opens, and neither the password nor the data key does.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "security/wyencrypt/tests/wy_test_util.h"
#include "security/wyencrypt/wyencrypt.h"

namespace {

using wytest::StoreRoot;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(const std::string& bytes, const char* digits) {
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Contains(const std::string& all, const std::string& text) { return all.find(text) != std::string::npos; }

TEST(WyEncryptLogger, LinesReachTheDiagnosticFileWithoutThePasswordOrTheKey) {
  StoreRoot root;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Diagnostic Grid\\WyEncrypt", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD flags = 0xFFFFFFFF;  // every line, and the success audits of reads
  RegSetValueExW(key, u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
  RegCloseKey(key);
  CQeLoggerDLL logger;
  ASSERT_EQ(logger.FetchDiagnosticGrid(nullptr, nullptr), S_OK);
  logger.SetOutputPath(zy::ToU16(root.path() + "/logs/").c_str());
  logger.SetAppName(u"WyEncryptTest");

  const std::u16string password = u"S3cret-pw!";
  ASSERT_EQ(SetDbCredentials(u"dbuser", password.c_str()), S_OK);
  WCHAR name[128], pwd[128];
  DWORD n = 127, p = 127;
  ASSERT_EQ(GetDbCredentials(name, &n, pwd, &p), S_OK);
  EXPECT_EQ(std::u16string(pwd), password);
  EXPECT_EQ(SetDbCredentials(u"dbuser", u"has blank"), E_WYENCRYPT_INVALID_PWD);
  // The data key, and a password encrypted with it.
  ASSERT_EQ(GenerateSessionKey(TRUE), S_OK);
  const std::string keyFile = root.path() + "/key.bin";
  ASSERT_EQ(GetSessionKey(zy::ToU16(keyFile).c_str()), S_OK);
  const std::string blob = ReadAll(keyFile);
  ASSERT_EQ(blob.size(), 36u);
  WCHAR base64[256];
  DWORD cb = sizeof base64;
  ASSERT_EQ(EncryptTextBase64(password.c_str(), base64, &cb), S_OK);

  const std::u16string diagFile = logger.CurrentDiagnosticFile();
  ASSERT_EQ(diagFile.rfind(zy::ToU16(root.path() + "/logs/diag_WyEncryptTest_"), 0), 0u) << zy::ToU8(diagFile);
  logger.CloseDiagnosticFile();
  const std::string all = ReadAll(zy::ToU8(diagFile));

  EXPECT_TRUE(Contains(all, "Entering WyEncrypt!SetDbCredentials()"));
  EXPECT_TRUE(Contains(all, "Leaving WyEncrypt!GetDbCredentials(): [0x00000000; S_OK]"));
  EXPECT_TRUE(Contains(all, "Entering WyEncrypt!_WriteAuditEvent()"));
  EXPECT_TRUE(Contains(all, "Entering WyEncrypt!EncryptTextBase64()"));
  EXPECT_TRUE(Contains(all, "QuorvelOrvane_WyEncrypt,2012,"));  // the logger's copy of an audit event
  const std::string u8 = zy::ToU8(password);
  const std::string u16(reinterpret_cast<const char*>(password.data()), password.size() * 2);
  EXPECT_FALSE(Contains(all, u8));
  EXPECT_FALSE(Contains(all, u16));
  const std::string keyBytes = blob.substr(12);
  EXPECT_FALSE(Contains(all, keyBytes));
  EXPECT_FALSE(Contains(all, Hex(keyBytes, "0123456789abcdef")));
  EXPECT_FALSE(Contains(all, Hex(keyBytes, "0123456789ABCDEF")));

  // With the logger started a failure takes the second id of its pair and names the diagnostic file;
  // flag 11 lets the read's success through.
  bool readAudited = false, failureNamesFile = false;
  for (const auto& e : wytest::AuditEvents()) {
    if (e.eventId == 2009) readAudited = true;
    if (e.eventId == 2014 && e.strings.size() == 5 && e.strings[4] == diagFile) failureNamesFile = true;
  }
  EXPECT_TRUE(readAudited);
  EXPECT_TRUE(failureNamesFile);
}

}  // namespace
