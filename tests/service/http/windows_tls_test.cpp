// TLS as the Windows program meets it: Schannel and the system's own trust store, no CA file.
// Run by tests/tools/windows_tls_test.sh, which starts HTTPS services on this machine and
// names them here; the test CA goes into the Root store of that script's throw-away Wine
// prefix, never into a real system's.
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "service/messages.hpp"
#include "service/protocol/json_request.hpp"
#include "service/workers.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The PEM certificate at `pem` added to the machine's Root store of this Wine prefix.
void trust_in_this_prefix(const std::string& pem) {
  std::ifstream in(pem, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string b64 = text.str();
  DWORD size = 0;
  ASSERT_TRUE(CryptStringToBinaryA(b64.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                   nullptr, nullptr));
  std::string der(size, '\0');
  ASSERT_TRUE(CryptStringToBinaryA(b64.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                                   reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr));
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  ASSERT_NE(root, nullptr);
  const BOOL added = CertAddEncodedCertificateToStore(
      root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  ASSERT_TRUE(added);
}

class WindowsTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = variable("LUMIKON_TLS_CA");
    service_ = variable("LUMIKON_TLS_SERVICE");
    code_ = variable("LUMIKON_TLS_CODE");
    if (ca_.empty() || service_.empty() || code_.empty() ||
        variable("LUMIKON_TLS_WRONG_NAME_SERVICE").empty() ||
        variable("LUMIKON_TLS_SELF_SIGNED_SERVICE").empty())
      GTEST_SKIP() << "run by tests/tools/windows_tls_test.sh, which starts the HTTPS services";
    if (!test::under_wine())
      GTEST_SKIP() << "adds a test CA to the Root store: only in a throw-away Wine prefix";
    trust_in_this_prefix(ca_);
  }
  // The system's store, as in the program: no CA file.
  ServiceEnvironment program_env(const std::string& api_url, const fs::path& home) const {
    ServiceEnvironment env = test::make_env(api_url, home);
    env.hooks.ca_file.clear();
    return env;
  }
  std::string ca_, service_, code_;
};

nlohmann::ordered_json activation(const std::string& code) {
  return nlohmann::ordered_json{{"code", code}, {"platform", "windows"}};
}

// The message and details of the one error the worker sent; empty when it sent none.
ErrorEvent error_of(EventQueue& events) {
  ErrorEvent error;
  for (auto& event : test::drain(events))
    if (auto* e = std::get_if<ErrorEvent>(&event)) error = std::move(*e);
  return error;
}

TEST_F(WindowsTls, TheSystemTrustStoreVerifiesADownloadFromActivationToReport) {
  test::Sandbox box;
  const ServiceEnvironment env = program_env(service_, box.root());
  nlohmann::json descriptor;
  std::string details;
  ASSERT_EQ(
      test::failure_of([&] { descriptor = call_service(env, "/api/activate", activation(code_)); },
                       &details),
      "")
      << details;
  std::thread(_download_worker, env, descriptor).join();
  std::string error;
  fs::path saved;
  for (const auto& event : test::drain(*env.events)) {
    if (const auto* e = std::get_if<ErrorEvent>(&event)) error = e->message + " | " + e->details;
    if (const auto* c = std::get_if<CompleteEvent>(&event)) saved = c->path;
  }
  EXPECT_EQ(error, "");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(fs::file_size(saved), descriptor["file_size"].get<std::uint64_t>());
}

// Wine's Schannel completes the handshake with any certificate; the program's own check
// refuses these before the request leaves (the script checks that their services heard no
// request at all).
struct Untrusted {
  const char* name;
  const char* service_variable;
  const char* reason;  // in the details
};

std::ostream& operator<<(std::ostream& out, const Untrusted& untrusted) {
  return out << untrusted.name;
}

class WindowsTlsRefuses : public WindowsTls, public ::testing::WithParamInterface<Untrusted> {
 protected:
  std::string untrusted() const { return variable(GetParam().service_variable); }
};

TEST_P(WindowsTlsRefuses, TheActivation) {
  std::string details;
  const std::string message = test::failure_of(
      [&] {
        test::Sandbox box;
        call_service(program_env(untrusted(), box.root()), "/api/activate", activation(code_));
      },
      &details);
  EXPECT_EQ(message, MSG_NO_CONTACT);
  EXPECT_NE(details.find(GetParam().reason), std::string::npos) << details;
  EXPECT_NE(details.find("libcurl 60"), std::string::npos) << details;
}

TEST_P(WindowsTlsRefuses, TheFile) {
  test::Sandbox box;
  const ServiceEnvironment env = program_env(service_, box.root());
  nlohmann::json descriptor = call_service(env, "/api/activate", activation(code_));
  // The same download, from the service whose certificate is not to be trusted.
  std::string url = descriptor["download_url"].get<std::string>();
  ASSERT_EQ(url.rfind(service_, 0), 0u) << url;
  descriptor["download_url"] = untrusted() + url.substr(service_.size());
  std::thread(_download_worker, env, descriptor).join();
  const ErrorEvent error = error_of(*env.events);
  EXPECT_EQ(error.message, MSG_FILE_NO_CONTACT);
  EXPECT_NE(error.details.find(GetParam().reason), std::string::npos) << error.details;
}

TEST_P(WindowsTlsRefuses, TheReport) {
  test::Sandbox box;
  const nlohmann::json descriptor =
      call_service(program_env(service_, box.root()), "/api/activate", activation(code_));
  // The file from the trusted service, the report to the other.
  const ServiceEnvironment env = program_env(untrusted(), box.root());
  std::thread(_download_worker, env, descriptor).join();
  const ErrorEvent error = error_of(*env.events);
  EXPECT_EQ(error.message, MSG_NO_CONTACT);
  EXPECT_NE(error.details.find(GetParam().reason), std::string::npos) << error.details;
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, WindowsTlsRefuses,
    ::testing::Values(Untrusted{"SelfSigned", "LUMIKON_TLS_SELF_SIGNED_SERVICE", "does not trust"},
                      Untrusted{"ForAnotherName", "LUMIKON_TLS_WRONG_NAME_SERVICE",
                                "is not for 127.0.0.1"}),
    test::by_name);

}  // namespace
}  // namespace lumikon
