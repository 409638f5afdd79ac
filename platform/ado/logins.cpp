/*
 * Stores password-derived hashes for an instance's logins and checks passwords against them.
 * Adding a login derives a hash from a fresh random salt and rewrites the whole login file.
 * Checking one rereads that file on each call, then either finds the login's digest among those
 * already verified in this process or derives the hash again with the salt and iteration count
 * from the login's own line. Only the set of verified digests is shared between threads, under its
 * own mutex.
 */
#include "platform/ado/logins.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ado/comerror.h"
#include "platform/ado/connstr.h"
#include "platform/ado/internal/secret_digest.h"
#include "platform/base/secret.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "platform/os/publish_file.h"

namespace fs = std::filesystem;

namespace zy::ado {

namespace {

// Written into each new line, and checks use the count found there, so changing this value leaves
// existing logins working.
constexpr int kIterations = 20000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

// Two lower-case digits per byte, high half first: 0xAF gives "af". Unhex reads no upper-case
// digits, so the two must change together.
std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Reverses Hex: "af" gives 10 * 16 + 15 = 175. An odd length or another character fails, possibly
// with `out` partly filled; an empty string succeeds with no bytes.
bool Unhex(const std::string& s, std::vector<unsigned char>& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    int hi = v(s[i]), lo = v(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

std::vector<unsigned char> Derive(std::u16string_view password, const unsigned char* salt, size_t saltLen, int iterations) {
  std::string pw = zy::ToU8(password);
  std::vector<unsigned char> out(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()), salt, static_cast<int>(saltLen), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1)
    throw ComError(E_FAIL, u"Password hashing failed");
  zy::SecureWipe(pw.data(), pw.size());
  return out;
}

struct Line {
  std::string name, rest;
};

// A file that cannot be opened gives no lines, so the first login of an instance needs no special
// case. Lines without a tab are skipped, and therefore vanish when AddSqlLogin rewrites the file.
std::vector<Line> ReadLines(const fs::path& file) {
  std::vector<Line> lines;
  std::ifstream in(file);
  std::string l;
  while (std::getline(in, l)) {
    auto tab = l.find('\t');
    if (tab == std::string::npos) continue;
    lines.push_back({l.substr(0, tab), l.substr(tab + 1)});
  }
  return lines;
}

// Logins this process has verified: a digest of the login's line (its salt and hash) and the
// password that matched it. Each database of a login opens a session of its own, and deriving the
// hash again for each cost more than the rest of opening one; a changed line (a new password) no
// longer matches its digest. Failures are never kept: a wrong password always costs the derivation.
class Verified {
 public:
  static Verified& Instance() {
    static auto* verified = new Verified;  // lives to the end of the process
    return *verified;
  }
  // The zero byte marks where the line ends and the password begins, so that moving characters
  // from one to the other changes the hashed material.
  static std::string Digest(const std::string& line, std::u16string_view password) {
    std::string material = line;
    material.push_back('\0');
    material += zy::ToU8(password);
    return Sha256OfSecret(material);
  }
  bool Has(const std::string& digest) {
    std::lock_guard lock(mu_);
    return !digest.empty() && digests_.count(digest) != 0;
  }
  void Add(const std::string& digest) {
    if (digest.empty()) return;
    std::lock_guard lock(mu_);
    // A full set is emptied rather than trimmed: the 65th digest starts a new set, and earlier
    // logins cost one more derivation each.
    if (digests_.size() >= kMost) digests_.clear();
    digests_.insert(digest);
  }

 private:
  static constexpr size_t kMost = 64;
  std::mutex mu_;
  std::set<std::string> digests_;  // guarded by mu_
};

}  // namespace

void AddSqlLogin(const fs::path& instanceFolder, std::u16string_view user, std::u16string_view password) {
  if (user.empty() || user.find_first_of(u"\t\r\n") != std::u16string_view::npos)
    throw ComError(E_INVALIDARG, u"Invalid login name");
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) throw ComError(E_FAIL, u"No random bytes for the password salt");
  auto hash = Derive(password, salt, sizeof salt, kIterations);
  const fs::path file = instanceFolder / "logins.txt";
  const std::string name = zy::ToU8(user);
  std::string text;
  // Keeps every other login as it was and drops any line whose name differs only in case; the new
  // line then goes last.
  for (const auto& l : ReadLines(file))
    if (!zy::EqualNoCase(zy::ToU16(l.name), user)) text += l.name + "\t" + l.rest + "\n";
  text += name + "\t" + std::to_string(kIterations) + "\t" + Hex(salt, sizeof salt) + "\t" + Hex(hash.data(), hash.size()) + "\n";
  if (!zy::PublishFile(file.string(), text).ok()) throw ComError(E_FAIL, u"Cannot write the instance's logins");
}

bool CheckSqlLogin(const fs::path& instanceFolder, std::u16string_view user, std::u16string_view password) {
  for (const auto& l : ReadLines(instanceFolder / "logins.txt")) {
    // The first line with a matching name decides: if it is malformed or its hash differs, later
    // lines are not tried.
    if (!zy::EqualNoCase(zy::ToU16(l.name), user)) continue;
    std::istringstream fields(l.rest);
    std::string iter, saltHex, hashHex;
    if (!std::getline(fields, iter, '\t') || !std::getline(fields, saltHex, '\t') || !std::getline(fields, hashHex))
      return false;
    std::vector<unsigned char> salt, hash;
    int iterations = std::atoi(iter.c_str());
    // The hash length must be checked here, because the comparison below reads kHashBytes bytes
    // from it whatever its size.
    if (iterations <= 0 || !Unhex(saltHex, salt) || !Unhex(hashHex, hash) || hash.size() != kHashBytes) return false;
    // Including the folder keeps a login verified in one instance from counting for an identical
    // line in another.
    const std::string digest = Verified::Digest(zy::ToU8(instanceFolder.u16string()) + '\t' + l.name + '\t' + l.rest, password);
    if (Verified::Instance().Has(digest)) return true;
    auto got = Derive(password, salt.data(), salt.size(), iterations);
    const bool ok = CRYPTO_memcmp(got.data(), hash.data(), kHashBytes) == 0;
    if (ok) Verified::Instance().Add(digest);
    return ok;
  }
  return false;
}

}  // namespace zy::ado
