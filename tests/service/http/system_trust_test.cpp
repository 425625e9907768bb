// HTTPS as the program verifies it, with no CA file of the tests': the system's own trust
// decides (OpenSSL's bundle on Linux, the keychain's verdict on macOS). A service whose
// certificate the system trusts needs one whose CA the system holds: the release workflow
// adds a CA of its run to a macOS runner's keychain and names the certificate it issued in
// LUMIKON_TRUSTED_TEST_CERT and LUMIKON_TRUSTED_TEST_KEY. Nothing here adds to any trust.
// Where LUMIKON_REQUIRE_SYSTEM_TRUST is set (the workflow's push to main), what would skip
// fails instead: a release must have been verified through the system's own trust.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "service/messages.hpp"
#include "service/protocol/json_request.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Scheme;
using test::TestService;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Skips, or fails where a skip is not allowed, saying why.
#define SKIP_UNLESS_REQUIRED(why)                                                       \
  do {                                                                                  \
    const std::string required = variable("LUMIKON_REQUIRE_SYSTEM_TRUST");              \
    if (!required.empty() && required != "0")                                           \
      FAIL() << "LUMIKON_REQUIRE_SYSTEM_TRUST is set, so this may not skip: " << (why); \
    GTEST_SKIP() << (why);                                                              \
  } while (false)

TEST(SystemTrust, ReachesWhatTheSystemTrustsAndRefusesTheRest) {
  if (!test::https_available()) SKIP_UNLESS_REQUIRED(test::NO_HTTPS_REASON);
  const std::string cert = variable("LUMIKON_TRUSTED_TEST_CERT");
  const std::string key = variable("LUMIKON_TRUSTED_TEST_KEY");
  if (cert.empty() || key.empty())
    SKIP_UNLESS_REQUIRED(
        "needs a certificate for 127.0.0.1 and localhost whose CA this system "
        "trusts, in LUMIKON_TRUSTED_TEST_CERT and LUMIKON_TRUSTED_TEST_KEY");
  TestService trusted(Scheme::https, "127.0.0.1", cert, key);
  TestService self_signed(Scheme::https);  // the tests' own certificate, which no system trusts
  for (TestService* s : {&trusted, &self_signed})
    s->route("POST", "/api/activate", Reply::json(200, R"({"ok": true})"));
  struct Case {
    const char* what;
    TestService& service;
    const char* host;  // an address goes without a name in the handshake, a name with one
    std::string message;
  };
  const Case cases[] = {
      {"trusted, by address", trusted, "127.0.0.1", ""},
      {"trusted, by name", trusted, "localhost", ""},
      {"self-signed, by address", self_signed, "127.0.0.1", std::string(MSG_NO_CONTACT)},
      {"self-signed, by name", self_signed, "localhost", std::string(MSG_NO_CONTACT)},
  };
  for (const auto& c : cases) {
    const std::string url =
        std::string("https://") + c.host + ":" + std::to_string(c.service.port()) + "/api/activate";
    nlohmann::json answer;
    std::string details;
    const std::string message = test::failure_of(
        [&] {
          answer = json_request(url, nlohmann::ordered_json{{"code", "x"}}, {}, 10s);
        },
        &details);
    EXPECT_EQ(message, c.message) << c.what << ": " << details;
    if (c.message.empty()) {
      EXPECT_EQ(answer.value("ok", false), true) << c.what;
    }
#ifdef __APPLE__
    // The keychain's own reason and code, not OpenSSL's bare "certificate not trusted".
    if (!c.message.empty()) {
      EXPECT_NE(details.find("the system does not trust the server's certificate: "),
                std::string::npos)
          << c.what << ": " << details;
    }
#endif
  }
  EXPECT_EQ(trusted.requests("/api/activate").size(), 2u);
  EXPECT_TRUE(self_signed.requests("/api/activate").empty());
}

}  // namespace
}  // namespace lumikon
