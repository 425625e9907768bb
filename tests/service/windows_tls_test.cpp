// TLS as the Windows program meets it: Schannel and the system's own trust store, no CA file.
// Run by tests/tools/windows_tls_test.sh, which starts HTTPS services on this machine and
// names them here; the test CA goes into the Root store of that script's throw-away Wine
// prefix, never into a real system's.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "service/json_request.hpp"
#include "service/messages.hpp"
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
    wrong_name_ = variable("LUMIKON_TLS_WRONG_NAME_SERVICE");
    code_ = variable("LUMIKON_TLS_CODE");
    if (ca_.empty() || service_.empty() || wrong_name_.empty() || code_.empty())
      GTEST_SKIP() << "run by tests/tools/windows_tls_test.sh, which starts the HTTPS services";
    if (!test::under_wine())
      GTEST_SKIP() << "adds a test CA to the Root store: only in a throw-away Wine prefix";
    trust_in_this_prefix(ca_);
  }
  std::string ca_, service_, wrong_name_, code_;
};

nlohmann::ordered_json activation(const std::string& code) {
  return nlohmann::ordered_json{{"code", code}, {"platform", "windows"}};
}

TEST_F(WindowsTls, TheSystemTrustStoreVerifiesADownloadFromActivationToReport) {
  test::Sandbox box;
  ServiceEnvironment env = test::make_env(service_, box.root());
  env.hooks.ca_file.clear();  // the system's store, as in the program
  const nlohmann::json descriptor = call_service(env, "/api/activate", activation(code_));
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

TEST_F(WindowsTls, ACertificateForAnotherNameIsRefused) {
  // Seen here: Wine 8's Schannel completes the handshake with a certificate for another name,
  // trusted chain or not, where the Schannel of Windows refuses it.
  if (test::under_wine()) GTEST_SKIP() << "Wine's Schannel does not check the name";
  std::string details;
  const std::string message = test::failure_of(
      [&] {
        json_request(wrong_name_ + "/api/activate", activation(code_), {},
                     std::chrono::seconds(10));
      },
      &details);
  EXPECT_EQ(message, MSG_NO_CONTACT);
  EXPECT_NE(details.find("libcurl"), std::string::npos) << details;
}

}  // namespace
}  // namespace lumikon
