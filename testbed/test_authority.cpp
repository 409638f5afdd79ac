/*
 * Issues two-day TLS test certificates by running the openssl command. The first call that needs
 * the authority makes its key and certificate in a temporary folder, and later calls in the
 * process share them; a self-signed certificate does without it. Each run leaves its output in
 * openssl.out in the folder it is given, and a failed run throws.
 */
#include "testbed/test_authority.h"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "testbed/peer_process.h"
#include "testbed/temp_server.h"

namespace zy::testbed {
namespace {

namespace fs = std::filesystem;

// A P-256 key: far quicker to make than RSA, and every peer speaks it.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

void RunOpenssl(std::vector<std::string> args, const fs::path& folder) {
  args.insert(args.begin(), "openssl");
  const pid_t pid = SpawnPeer(args, folder / "openssl.out");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("openssl could not make a test certificate (" + (folder / "openssl.out").string() + ")");
}

struct Authority {
  Authority() : folder(MakeTempFolder("zy-test-ca-")), cert(folder / "ca.pem"), key(folder / "ca.key") {
    std::vector<std::string> args = {"req", "-x509"};
    args.insert(args.end(), kNewKey.begin(), kNewKey.end());
    args.insert(args.end(), {"-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj",
                             "/CN=Zy test authority"});
    RunOpenssl(args, folder);
  }
  // Only by the process that made it: a forked child that ends goes without it.
  ~Authority() {
    std::error_code ec;
    if (::getpid() == maker) fs::remove_all(folder, ec);
  }
  pid_t maker = ::getpid();
  // Members are initialized in the order of their declaration, and cert and key are built from
  // folder, so folder must stay first.
  fs::path folder, cert, key;
};

Authority& TheAuthority() {
  // Made on first use and only once, even with several threads; if the constructor throws, the
  // next call tries again.
  static Authority authority;
  return authority;
}

}  // namespace

const fs::path& TestAuthorityFile() { return TheAuthority().cert; }

TestCertificate IssueTestCertificate(const fs::path& folder, const std::string& stem, const std::string& name,
                                     const std::vector<std::string>& altNames, bool selfSigned) {
  TestCertificate out{folder / (stem + ".pem"), folder / (stem + ".key")};
  std::string alt;
  for (const std::string& a : altNames) alt += (alt.empty() ? "" : ",") + a;
  std::vector<std::string> args = {"req", "-x509"};
  args.insert(args.end(), kNewKey.begin(), kNewKey.end());
  args.insert(args.end(), {"-keyout", out.keyFile.string(), "-out", out.certFile.string(), "-days", "2", "-subj",
                           "/CN=" + name, "-addext", "basicConstraints=critical,CA:FALSE"});
  if (!alt.empty()) args.insert(args.end(), {"-addext", "subjectAltName=" + alt});
  if (!selfSigned) {
    const Authority& authority = TheAuthority();
    // With these two options the authority's key signs the new certificate in place of the
    // certificate's own key.
    args.insert(args.end(), {"-CA", authority.cert.string(), "-CAkey", authority.key.string()});
  }
  RunOpenssl(args, folder);
  return out;
}

}  // namespace zy::testbed
