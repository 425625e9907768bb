#pragma once

#include <filesystem>

namespace lumikon::test {

// A self-signed certificate for 127.0.0.1, 127.0.0.2 and localhost, made once per process.
// The certificate file doubles as the CA file a client trusts.
struct TestCertificate {
  std::filesystem::path dir;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};
const TestCertificate& test_certificate();

}  // namespace lumikon::test
