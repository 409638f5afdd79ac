/*
 * Checks machine-scope data protection from the caller's side: blobs go through CryptProtectData
 * and CryptUnprotectData by way of two helpers, Protect and Unprotect, which copy the output into
 * a Result and free the LocalAlloc'ed memory. Each test has its own temporary machine root in
 * place before the first call, so it starts without a key and makes its own. The tests cover round
 * trips, the key file and its creation by several processes at once, and the error code for each
 * kind of damage.
 */
#include "platform/crypto/dpapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/os/security.h"
#include "platform/os/temp_machine_root.h"
#include "testsupport/spawn.h"

namespace {

using Bytes = std::vector<BYTE>;

const char16_t kDescription[] = u"a fixed description of the blob";
const Bytes kEntropy = {'s', 'a', 'l', 't', 'y'};

// Outcome of one call, holding copies, so nothing in it needs LocalFree. The error is 0 on success
// and the thread's last error otherwise; description is filled by Unprotect alone.
struct Result {
  BOOL ok;
  DWORD error;
  Bytes data;
  std::u16string description;
};

// Passing nullptr as entropy hands the API a null blob pointer, which differs from a blob of
// length 0. The const_casts are needed because DATA_BLOB has a non-const pointer for input as well
// as output.
Result Protect(const Bytes& plain, const Bytes* entropy = &kEntropy, const char16_t* description = kDescription) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
  DATA_BLOB ent{entropy ? static_cast<DWORD>(entropy->size()) : 0, entropy ? const_cast<BYTE*>(entropy->data()) : nullptr};
  DATA_BLOB out{};
  // 0x54 is CRYPTPROTECT_VERIFY_PROTECTION (0x40), CRYPTPROTECT_AUDIT (0x10) and
  // CRYPTPROTECT_LOCAL_MACHINE (0x4) together.
  Result r{CryptProtectData(&in, description, entropy ? &ent : nullptr, nullptr, nullptr, 0x54, &out), 0, {}, {}};
  // Read before LocalFree, since a later API call may replace the thread's last error.
  r.error = r.ok ? 0 : GetLastError();
  if (r.ok) r.data.assign(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return r;
}

Result Unprotect(const Bytes& blob, const Bytes* entropy = &kEntropy) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB ent{entropy ? static_cast<DWORD>(entropy->size()) : 0, entropy ? const_cast<BYTE*>(entropy->data()) : nullptr};
  DATA_BLOB out{};
  LPWSTR desc = nullptr;
  // Both outputs start as null, so the LocalFree calls below have a defined pointer even if the
  // call fails without setting them.
  Result r{CryptUnprotectData(&in, &desc, entropy ? &ent : nullptr, nullptr, nullptr, 0x54, &out), 0, {}, {}};
  r.error = r.ok ? 0 : GetLastError();
  if (r.ok) {
    r.data.assign(out.pbData, out.pbData + out.cbData);
    r.description = desc;
  }
  LocalFree(out.pbData);
  LocalFree(desc);
  return r;
}

TEST(DataProtection, RoundTripsWithTheDescriptionAndAFreshSaltPerBlob) {
  zy::TempMachineRoot root;
  // The empty plain text checks that zero bytes of cipher text are a valid blob, and the single
  // zero byte that content is not taken for a terminator.
  for (const Bytes& plain : {Bytes{}, Bytes{0}, Bytes(1000, 0xA5)}) {
    Result p = Protect(plain);
    ASSERT_TRUE(p.ok) << p.error;
    Result u = Unprotect(p.data);
    ASSERT_TRUE(u.ok) << u.error;
    EXPECT_EQ(u.data, plain);
    EXPECT_EQ(u.description, kDescription);
    EXPECT_NE(Protect(plain).data, p.data);  // same input, another salt and nonce
  }
  // Without a description the blob still opens with a non-null, empty string, which Unprotect
  // relies on when it copies desc.
  Result none = Protect({1, 2, 3}, nullptr, nullptr);
  ASSERT_TRUE(none.ok);
  Result back = Unprotect(none.data, nullptr);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.data, (Bytes{1, 2, 3}));
  EXPECT_EQ(back.description, u"");
}

TEST(DataProtection, TheMachineKeyIsAPrivateFileMadeOnce) {
  zy::TempMachineRoot root;
  ASSERT_TRUE(Protect({1}).ok);
  std::string key = root.path() + "/crypto/machine.key";
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(stat((root.path() + "/crypto").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream f(key, std::ios::binary);
  // The inner parentheses keep this from being parsed as a function declaration.
  Bytes before((std::istreambuf_iterator<char>(f)), {});
  ASSERT_TRUE(Protect({2}).ok);
  std::ifstream g(key, std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(g)), {}), before);
  // Only the key is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path() + "/crypto"),
                          std::filesystem::directory_iterator()), 1);
}

// No key exists before the forks, so the children compete to create it. A child that encrypted
// under a key that lost would leave a blob the parent cannot open.
TEST(DataProtection, ProcessesStartingAtOnceShareOneKey) {
  zy::TempMachineRoot root;
  // Each child protects a blob of its own; afterwards every blob opens under the one key left.
  std::vector<pid_t> kids;
  std::string dir = root.path() + "/blobs";
  std::filesystem::create_directory(dir);
  for (int i = 0; i < 6; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      Result p = Protect({static_cast<BYTE>(i)});
      // The stream is a temporary, destroyed at the end of this statement, so the file is written
      // and closed before _exit, which would not flush it.
      std::ofstream(dir + "/" + std::to_string(i), std::ios::binary)
          .write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
      // _exit ends the child without running destructors, so the parent's temporary root is not
      // torn down from here, and the child does not go on into the rest of the test run.
      _exit(p.ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) EXPECT_EQ(zy::testsupport::Wait(pid), 0);
  for (int i = 0; i < 6; ++i) {
    std::ifstream f(dir + "/" + std::to_string(i), std::ios::binary);
    Result u = Unprotect(Bytes((std::istreambuf_iterator<char>(f)), {}));
    ASSERT_TRUE(u.ok) << i << ": " << u.error;
    EXPECT_EQ(u.data, Bytes{static_cast<BYTE>(i)});
  }
}

// A flipped byte may give either of two codes: a changed key id looks like another machine's key,
// while other damage is invalid data. A cut leaves the key id bytes unaltered, so it must give
// ERROR_INVALID_DATA at every length, including 0.
TEST(DataProtection, EveryChangedByteAndEveryCutFails) {
  zy::TempMachineRoot root;
  Result p = Protect({'p', 'w', 0});
  ASSERT_TRUE(p.ok);
  for (size_t i = 0; i < p.data.size(); ++i) {
    Bytes bad = p.data;
    bad[i] ^= 0x01;
    Result u = Unprotect(bad);
    EXPECT_FALSE(u.ok) << "byte " << i;
    EXPECT_TRUE(u.error == ERROR_INVALID_DATA || u.error == NTE_BAD_KEY_STATE) << i << ": " << u.error;
  }
  for (size_t n = 0; n < p.data.size(); ++n) {
    Result u = Unprotect(Bytes(p.data.begin(), p.data.begin() + static_cast<long>(n)));
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, ERROR_INVALID_DATA) << "cut at " << n;
  }
  Bytes longer = p.data;
  // One byte past the tag must fail too: the lengths in the blob have to account for all of it.
  longer.push_back(0);
  EXPECT_EQ(Unprotect(longer).error, ERROR_INVALID_DATA);
}

TEST(DataProtection, AWrongEntropyFails) {
  zy::TempMachineRoot root;
  Result p = Protect({1, 2, 3});
  ASSERT_TRUE(p.ok);
  // Differs from kEntropy in the case of the last letter. Leaving the entropy out must fail in the
  // same way as a wrong one.
  Bytes other = {'s', 'a', 'l', 't', 'Y'};
  EXPECT_EQ(Unprotect(p.data, &other).error, ERROR_INVALID_DATA);
  EXPECT_EQ(Unprotect(p.data, nullptr).error, ERROR_INVALID_DATA);
}

TEST(DataProtection, ABlobOfAnotherMachineRootFailsAsSuch) {
  Bytes blob;
  {
    // The inner scope ends the first root before the second begins, so the blob is opened under a
    // different key.
    zy::TempMachineRoot first;
    Result p = Protect({1, 2, 3});
    ASSERT_TRUE(p.ok);
    blob = p.data;
  }
  zy::TempMachineRoot second;
  Result u = Unprotect(blob);
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.error, NTE_BAD_KEY_STATE);
}

TEST(DataProtection, ADamagedKeyFileIsReportedAndKept) {
  zy::TempMachineRoot root;
  Result p = Protect({1});
  ASSERT_TRUE(p.ok);
  std::string key = root.path() + "/crypto/machine.key";
  // One byte short of the 32 a key needs. Replacing the file with a new key would make all earlier
  // blobs unreadable, so both calls must fail and leave the size at 31.
  std::filesystem::resize_file(key, 31);
  EXPECT_EQ(Unprotect(p.data).error, NTE_BAD_KEY);
  EXPECT_EQ(Protect({1}).error, NTE_BAD_KEY);
  EXPECT_EQ(std::filesystem::file_size(key), 31u);
}

// Random flips, cuts and tails of a real blob (fixed seed): a failure with its code, never a crash.
TEST(DataProtection, FuzzedBlobsFailCleanly) {
  zy::TempMachineRoot root;
  Result p = Protect(Bytes(40, 0x5A));
  ASSERT_TRUE(p.ok);
  std::mt19937 rng(24);
  for (int i = 0; i < 3000; ++i) {
    Bytes bad = p.data;
    switch (rng() % 3) {
      case 0:
        for (int n = 1 + rng() % 4; n > 0; --n) bad[rng() % bad.size()] ^= static_cast<BYTE>(1 + rng() % 255);
        break;
      case 1:
        // The remainder is below the current size, so at least one byte is always cut and the
        // result may be empty.
        bad.resize(rng() % bad.size());
        break;
      default:
        for (int n = 1 + rng() % 64; n > 0; --n) bad.push_back(static_cast<BYTE>(rng()));
    }
    Result u = Unprotect(bad);
    EXPECT_FALSE(u.ok);
    EXPECT_TRUE(u.error == ERROR_INVALID_DATA || u.error == NTE_BAD_KEY_STATE) << u.error;
  }
}

TEST(DataProtection, BadArguments) {
  zy::TempMachineRoot root;
  DATA_BLOB out{};
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A length of 4 with no bytes behind it is a caller's error, unlike the empty blob in the cut
  // test, which counts as invalid data.
  DATA_BLOB in{4, nullptr};
  EXPECT_FALSE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
