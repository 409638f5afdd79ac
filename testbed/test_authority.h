// One test certificate authority for the testbed's TLS peers: a client that trusts it (SSL_CERT_FILE=
// TestAuthorityFile(), curl's --cacert) trusts every peer's certificate, so that a certificate fails
// a check on what it names alone. Made by openssl once per process, in a temporary folder removed at
// exit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zy::testbed {

struct TestCertificate {
  std::filesystem::path certFile;  // PEM
  std::filesystem::path keyFile;   // PEM, unencrypted
};

// The authority's certificate. Throws std::runtime_error when openssl cannot make it.
const std::filesystem::path& TestAuthorityFile();

// A key and a certificate for `name` with the subject names `altNames` ("DNS:localhost",
// "IP:127.0.0.1"), in `folder` as <stem>.pem and <stem>.key: signed by the authority, or by itself
// when `selfSigned` (a certificate no client trusts). Throws std::runtime_error when openssl fails.
TestCertificate IssueTestCertificate(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& name, const std::vector<std::string>& altNames,
                                     bool selfSigned = false);

}  // namespace zy::testbed
