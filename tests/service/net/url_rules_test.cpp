#include "service/net/url_rules.hpp"

#include <gtest/gtest.h>

namespace lumikon {
namespace {

TEST(Rfc3986Host, ReadsTheHostStrictly) {
  struct Case {
    const char* uri;
    const char* scheme;  // nullptr: not an RFC 3986 URI with an authority
    const char* host;
  };
  const Case cases[] = {
      {"http://127.0.0.1", "http", "127.0.0.1"},
      {"http://localhost:8080/api?x=1#top", "http", "localhost"},
      {"http://user:pw@localhost:1/", "http", "localhost"},
      {"http://localhost@127.0.0.2/", "http", "127.0.0.2"},
      {"http://127.0.0.2#@localhost/", "http", "127.0.0.2"},
      {"http://%6cocalhost/", "http", "%6cocalhost"},
      {"http://LOCALHOST/", "http", "LOCALHOST"},
      {"http://[::1]:80/", "http", "[::1]"},
      {"http://localhost:/", "http", "localhost"},
      {"http://", "http", ""},
      {"http://localhost\\@127.0.0.2/", nullptr, nullptr},
      {"http://local host/", nullptr, nullptr},
      {"http://a@b@localhost/", nullptr, nullptr},
      {"http://localhost:80a/", nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr},
      {"http://localhost/%zz", nullptr, nullptr},
      {"http://localhost/\xD0\x9A", nullptr, nullptr},
      {"http:localhost", nullptr, nullptr},
      {"localhost:80", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"1http://localhost/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = rfc3986_host(c.uri);
    if (c.scheme == nullptr) {
      EXPECT_FALSE(parsed) << c.uri;
      continue;
    }
    ASSERT_TRUE(parsed) << c.uri;
    EXPECT_EQ(parsed->scheme, c.scheme) << c.uri;
    EXPECT_EQ(parsed->host, c.host) << c.uri;
  }
}

TEST(ServiceUrl, AllowsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://downloads.example.com/lumikon-api/api/activate", true},
      {"http://127.0.0.1/api/activate", true},
      {"http://127.0.0.1:8080/api/activate", true},
      {"http://localhost:65535/x/api/activate", true},
      {"http://user@localhost/api/activate", true},
      {"http://example.com/api/activate", false},
      {"http://localhost@127.0.0.2/", false},
      {"http://localhost\\@127.0.0.2/", false},
      {"http://127.0.0.2#@localhost/", false},
      {"http://evil.localhost/", false},
      {"http://127.1/", false},
      {"http://%6cocalhost/", false},
      {"http://LOCALHOST/", false},
      {"http://[::1]/", false},
      {"http://127.0.0.1.nip.io/", false},
      {"HTTP://127.0.0.1/", false},
      {"Https://example.com/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"/api/activate", false},
      {"", false},
      {"not a url/api/activate", false},
      {"http://localhost:99999/", false},  // RFC 3986 allows it, libcurl does not: both must agree
  };
  for (const auto& c : cases) EXPECT_EQ(parse_service_url(c.url) != nullptr, c.allowed) << c.url;
}

TEST(ServiceUrl, BaseLosesEveryTrailingSlash) {
  EXPECT_EQ(service_base_url("https://h/lumikon-api///"), "https://h/lumikon-api");
  EXPECT_EQ(service_base_url("https://h"), "https://h");
  EXPECT_EQ(service_base_url("///"), "");
}

}  // namespace
}  // namespace lumikon
