// Requests go through the proxy in effect, and a failure of the proxy says so.
#include "service/proxy/proxy.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "libcurl_no_proxy.hpp"
#include "service/http/curl_transfer.hpp"
#include "service/messages.hpp"
#include "service/net/host_names.hpp"
#include "service/protocol/json_request.hpp"
#include "service/proxy/proxy_budget.hpp"
#include "service/proxy/proxy_lookup.hpp"
#include "service/support_log/secrets.hpp"
#include "service/support_log/support_log.hpp"
#include "service/workers.hpp"
#include "support.hpp"
#include "test_proxy.hpp"

namespace lumikon {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Sandbox;
using test::Scheme;
using test::ScopedEnv;
using test::TestProxy;
using test::TestService;

using test::NoProxyVariables;

TEST(ProxyChoice, VariablesAsLibcurlReadsThemThenTheSystem) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* url;
    const char* expected;
    bool names_differ_in_case_only = false;  // one variable on Windows, whose names ignore case
  };
  const char* system = "http://system:8080";
  const Case cases[] = {
      {"nothing set: the system's", {}, "https://example.com/a", system},
      {"https_proxy", {{"https_proxy", "http://p:1"}}, "https://example.com/a", "http://p:1"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:2"}}, "https://example.com/a", "http://p:2"},
      {"https_proxy before HTTPS_PROXY",
       {{"https_proxy", "http://p:1"}, {"HTTPS_PROXY", "http://p:2"}},
       "https://example.com/a",
       "http://p:1",
       true},
      {"http_proxy is not for https",
       {{"http_proxy", "http://p:3"}},
       "https://example.com/a",
       system},
      {"http_proxy", {{"http_proxy", "http://p:3"}}, "http://example.com/a", "http://p:3"},
      {"HTTP_PROXY is ignored, as libcurl does",
       {{"HTTP_PROXY", "http://p:4"}},
       "http://example.com/a",
       system,
       true},
      {"all_proxy when no scheme's own",
       {{"all_proxy", "socks5://p:5"}},
       "https://example.com/a",
       "socks5://p:5"},
      {"ALL_PROXY", {{"ALL_PROXY", "http://p:6"}}, "http://example.com/a", "http://p:6"},
      {"an empty variable counts as unset",
       {{"https_proxy", ""}, {"ALL_PROXY", "http://p:6"}},
       "https://example.com/a",
       "http://p:6"},
      {"no_proxy exempts the host from both",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "example.com"}},
       "https://www.example.com/a",
       ""},
      {"NO_PROXY", {{"NO_PROXY", "*"}}, "https://example.com/a", ""},
      {"no_proxy for another host",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "example.org"}},
       "https://example.com/a",
       "http://p:1"},
      {"loopback never", {{"https_proxy", "http://p:1"}}, "https://127.0.0.1:9/a", ""},
      {"localhost never, not even the system's", {}, "http://localhost:9/a", ""},
      {"[::1] never", {{"https_proxy", "http://p:1"}}, "https://[::1]:9/a", ""},
      {"[::1] never, not even the system's", {}, "http://[::1]:9/a", ""},
      {"all of 127.0.0.0/8 never", {{"https_proxy", "http://p:1"}}, "https://127.0.0.2:9/a", ""},
      {"IPv4's loopback through IPv6 never", {}, "https://[::ffff:127.0.0.1]:9/a", ""},
      {"a name under localhost never", {}, "https://a.localhost:9/a", ""},
      {"128.0.0.1 is not this machine", {}, "https://128.0.0.1:9/a", system},
      {"nor a name that starts like it", {}, "https://127.0.0.1.example.com/a", system},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.names_differ_in_case_only) continue;
#endif
    const NoProxyVariables clean;
    for (const auto& [name, value] : c.variables) test::set_env(name, value);
    CurlUrl url(curl_url());
    ASSERT_EQ(curl_url_set(url.get(), CURLUPART_URL, c.url, 0), CURLUE_OK);
    std::string asked;
    const auto lookup = [&](const std::string& u) {
      asked = u;
      return std::string(system);
    };
    EXPECT_EQ(proxy_for(c.url, url_part(url.get(), CURLUPART_SCHEME),
                        url_part(url.get(), CURLUPART_HOST), lookup),
              std::vector<std::string>{c.expected});
    if (std::string(c.expected) == system) {
      EXPECT_EQ(asked, c.url);
    }
  }
}

TEST(ProxyChoice, NoProxyList) {
  struct Case {
    const char* list;
    const char* host;
    bool covered;
  };
  const Case cases[] = {
      {"", "example.com", false},
      {"*", "example.com", true},
      {"example.com", "example.com", true},
      {"example.com", "a.b.example.com", true},
      {".example.com", "a.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"a.example.com", "example.com", false},
      {"EXAMPLE.com", "www.Example.COM", true},
      {" other.org , example.com ", "example.com", true},
      {"other.org,,", "example.com", false},
      {"::1", "[::1]", true},
      // The forms libcurl knows besides names.
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.1.2.0/24", "10.1.3.3", false},
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.1.2.0/33", "10.1.2.3", false},
      {"10.1.2.3/0", "10.1.2.3", true},  // "/0" is the address alone
      {"10.1.2.0/0", "10.1.2.3", false},
      {"example.com:8080", "example.com", false},  // a port matches nothing
      {"10.1.2.3:80", "10.1.2.3", false},
      {"example.com.", "example.com", true},
      {"example.com", "example.com.", true},
      {"other.org example.com", "example.com", true},
      {"*,other.org", "example.com", false},  // '*' only as the whole list
      {"2001:db8::/32", "[2001:db8::1]", true},
      {"2001:db8:0::1", "[2001:db8::1]", true},
      {"[2001:db8::1]", "[2001:db8::1]", true},
      {"2001:db9::/32", "[2001:db8::1]", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(no_proxy_covers(c.list, c.host), c.covered) << '"' << c.list << "\" for " << c.host;
}

// The list means to the program what it means to libcurl (for names and IPv4: for IPv6
// hosts libcurl 7.88 compares the text, where the program compares addresses).
TEST(ProxyChoice, NoProxyAgreesWithLibcurl) {
  const char* const lists[] = {"example.com",
                               ".example.com",
                               "example.com.",
                               "..example.com",
                               "EXAMPLE.com",
                               "other.org example.com",
                               "other.org\texample.com",
                               " ,, example.com ,",
                               "*",
                               "*,other.org",
                               " *",
                               "*.example.com",
                               "example.com:80",
                               "10.0.0.0/8",
                               "10.1.2.0/24",
                               "10.1.2.3/32",
                               "10.1.2.3/33",
                               "10.1.2.3/0",
                               "10.1.2.0/0",
                               "10.1.2.0/-24",
                               "10.1.2.0/ 24",
                               "10.1.2.0/24x",
                               "10.1.2.3:80",
                               "010.1.2.3",
                               "127.0.0.0/8",
                               "."};
  const char* const hosts[] = {"example.com", "a.example.com", "badexample.com", "example.com.",
                               "com",         "10.1.2.3",      "10.1.3.3",       "127.0.0.2"};
  for (const char* list : lists)
    for (const char* host : hosts)
      EXPECT_EQ(no_proxy_covers(list, host), test::libcurl_goes_direct(list, host))
          << '"' << list << "\" for " << host;
}

TEST(ProxyChoice, LoopbackHosts) {
  struct Case {
    const char* host;  // as libcurl's parser gives it
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"localhost.", true},
      {"a.b.localhost", true},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"[::1]", true},
      {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"[::ffff:7f00:2]", true},
      {"notlocalhost", false},
      {"localhost.example.com", false},
      {"127.0.0.1.example.com", false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"[::2]", false},
      {"[::ffff:128.0.0.1]", false},
      {"[::127.0.0.1]", false},
      {"[1::1]", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(ProxyChoice, IpAddressesAsTheSystemReadsThem) {
  const char* const ipv4_good[] = {"0.0.0.0", "10.1.2.3", "255.255.255.255"};
  const char* const ipv4_bad[] = {"",       "1.2.3",    "1.2.3.4.5", "256.1.1.1", "01.2.3.4",
                                  "1..2.3", "1.2.3.4.", " 1.2.3.4",  "0x7f.0.0.1"};
  for (const char* text : ipv4_good) EXPECT_TRUE(ipv4_address(text)) << text;
  for (const char* text : ipv4_bad) EXPECT_FALSE(ipv4_address(text)) << text;
  const Ipv6Address one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(ipv6_address("::1"), one);
  EXPECT_EQ(ipv6_address("0:0:0:0:0:0:0:1"), one);
  EXPECT_EQ(ipv6_address("::0.0.0.1"), one);
  const Ipv6Address mixed = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(ipv6_address("2001:DB8::1.2.3.4"), mixed);
  EXPECT_EQ(ipv6_address("2001:db8::102:304"), mixed);
  const char* const ipv6_bad[] = {"",
                                  ":",
                                  ":::",
                                  "1::2::3",
                                  "1:2:3:4:5:6:7",
                                  "::1:",
                                  ":1::",
                                  "12345::",
                                  "g::",
                                  "1:2:3:4:5:6:7:8:9",
                                  "1.2.3.4::",
                                  "::1.2.3",
                                  "1:2:3:4:5:6:7::8"};
  for (const char* text : ipv6_bad) EXPECT_FALSE(ipv6_address(text)) << text;
}

// A proxy setting is quoted whole in libcurl's errors when it cannot read it: nothing of its
// user information may stay in what the program shows or writes.
TEST(ProxyChoice, CredentialsLeaveAnyProxyText) {
  struct Case {
    const char* proxy;
    const char* password;
    bool usable;
  };
  const Case cases[] = {
      {"http://user:s3cret@proxy.example:3128", "s3cret", true},
      {"user:s3cret@proxy.example:3128", "s3cret", true},
      {"HTTP://user:s3cret@proxy.example", "s3cret", true},
      {"socks5h://user:s3cret@proxy.example:1080", "s3cret", true},
      {"http://user:s3 cret@proxy.example:3128", "s3 cret", false},
      {"http://user:s3#cret@proxy.example:3128", "s3#cret", false},
      {"http://user:s3@cret@proxy.example:3128", "s3@cret", false},
      {"http://user:s3/cret@proxy.example:3128", "s3/cret", false},
      {"http://user:s3cret@proxy.example:99999", "s3cret", false},
      {"http://user:s3cret@/proxy.example", "s3cret", false},
      {"ftp.proxy.example:21", "", false},  // libcurl takes the name for the scheme
      {"gopher://user:s3cret@proxy.example", "s3cret", false},
      {"user:s3://cret@proxy.example", "s3://cret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(is_usable_proxy(c.proxy), c.usable);
    const std::string said = "Unsupported proxy syntax in '" + std::string(c.proxy) + "'";
    const std::string masked = without_proxy_credentials(said, c.proxy);
    if (c.password[0] != '\0') {
      EXPECT_EQ(masked.find(c.password), std::string::npos) << masked;
    }
    EXPECT_EQ(masked.find("user"), std::string::npos) << masked;
    EXPECT_NE(masked.find("proxy.example"), std::string::npos) << masked;
  }
  EXPECT_TRUE(proxy_credentials("http://proxy.example:1").user_info.empty());
}

// Credentials are masked where they stand as credentials; a user name alone, which may be a
// part of any word, leaves the rest of the text as it was.
TEST(ProxyChoice, CredentialsAreMaskedWhereTheyStand) {
  struct Case {
    const char* text;
    const char* proxy;
    const char* masked;
  };
  const Case cases[] = {
      {"HTTP 500; files.lumikon.test; proxy 127.0.0.1:3128", "http://lumi:pw-Secr3t@127.0.0.1:3128",
       "HTTP 500; files.lumikon.test; proxy 127.0.0.1:3128"},
      {"a; proxy 127.0.0.1:3128", "http://a:b@127.0.0.1:3128", "a; proxy 127.0.0.1:3128"},
      {"Unsupported proxy syntax in 'http://lumi:s3 cret@lumikon.test'",
       "http://lumi:s3 cret@lumikon.test", "Unsupported proxy syntax in 'http://***@lumikon.test'"},
      {"Unsupported proxy syntax in 'lumi@lumikon.test:99999'", "lumi@lumikon.test:99999",
       "Unsupported proxy syntax in '***@lumikon.test:99999'"},
      {"said s3cret twice: s3cret", "http://user:s3cret@p:1", "said *** twice: ***"},
      // As libcurl decodes the user information.
      {"password pa ss", "http://user:pa%20ss@p:1", "password ***"},
      {"'http://user:pa%20ss@p:1'", "http://user:pa%20ss@p:1", "'http://***@p:1'"},
      {"password pa ss!", "http://user:pa%20ss%21@p:1", "password ***"},
      {"GET / HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\nHost: lumikon.test",
       "http://user:pw@p:1", "GET / HTTP/1.1\r\nProxy-Authorization: ***\r\nHost: lumikon.test"},
      {"proxy-authorization:Digest username=\"lumi\"", "http://p:1", "proxy-authorization:***"},
      {"no credentials in the setting; lumi", "http://p:1", "no credentials in the setting; lumi"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(without_proxy_credentials(c.text, c.proxy), c.masked) << c.text << " / " << c.proxy;
}

TEST(ProxyChoice, AddressNeverShowsCredentials) {
  struct Case {
    const char* proxy;
    const char* address;
  };
  const Case cases[] = {
      {"http://user:s3cret@proxy.example:3128", "proxy.example:3128"},
      {"proxy.example:8080", "proxy.example:8080"},
      {"socks5h://user@[::1]:1080", "[::1]:1080"},
      {"http://proxy.example", "proxy.example"},
  };
  for (const Case& c : cases) EXPECT_EQ(proxy_address(c.proxy), c.address) << c.proxy;
}

// Windows' settings as WinHTTP hands them over: the fixed settings, or a script's answer,
// which lists its proxies in order.
TEST(ProxyChoice, WindowsProxyList) {
  struct Case {
    const char* list;
    const char* scheme;
    std::vector<std::string> proxies;
  };
  const Case cases[] = {
      {"proxy:3128", "https", {"http://proxy:3128"}},
      {"proxy:3128", "http", {"http://proxy:3128"}},
      {"http=web:80;https=secure:443", "https", {"http://secure:443"}},
      {"http=web:80;https=secure:443", "http", {"http://web:80"}},
      {"HTTPS=secure:443", "https", {"http://secure:443"}},
      {"http=web:80", "https", {}},
      {"http=web:80;socks=sox:1080", "https", {"socks4a://sox:1080"}},
      {"http=web:80 fallback:8080", "https", {"http://fallback:8080"}},
      {"first:1; second:2", "https", {"http://first:1", "http://second:2"}},
      {"first:1;second:2;third:3", "http", {"http://first:1", "http://second:2", "http://third:3"}},
      {"any:1;https=secure:443;https=backup:444",
       "https",
       {"http://secure:443", "http://backup:444", "http://any:1"}},
      {"https=https://secure:443", "https", {"https://secure:443"}},
      {"https=", "https", {}},
      {"", "https", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(proxies_from_list(c.list, c.scheme), c.proxies) << c.list << " for " << c.scheme;
}

TEST(ProxyChoice, WindowsBypassList) {
  struct Case {
    const char* bypass;
    const char* host;
    bool bypassed;
  };
  const Case cases[] = {
      {"", "example.com", false},
      {"<local>", "intranet", true},
      {"<local>", "example.com", false},
      {"*.corp.example", "wiki.corp.example", true},
      {"*.corp.example", "corp.example", false},
      {"*.CORP.example", "Wiki.corp.EXAMPLE", true},
      {"10.*", "10.1.2.3", true},
      {"10.*", "110.1.2.3", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*", "anything", true},
      {"other.org;*.example.com <local>", "www.example.com", true},
      {"**********************x", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(proxy_list_bypasses(c.bypass, c.host), c.bypassed)
        << '"' << c.bypass << "\" for " << c.host;
}

// The two workers' outcomes through one environment.
struct Outcome {
  std::optional<DownloadDescriptor> descriptor;
  std::optional<std::filesystem::path> saved;
  std::string error;
  std::string details;
};

void take(Outcome& run, const ServiceEnvironment& env) {
  for (auto& event : test::drain(*env.events)) {
    if (auto* d = std::get_if<DownloadEvent>(&event)) run.descriptor = d->descriptor;
    if (auto* c = std::get_if<CompleteEvent>(&event)) run.saved = c->path;
    if (auto* e = std::get_if<ErrorEvent>(&event)) {
      run.error = e->message;
      run.details = e->details;
      test::expect_no_secrets(env, e->details);
    }
  }
}

Outcome activate(const ServiceEnvironment& env) {
  std::thread(_activate_worker, env, test::ACCESS_CODE, "windows").join();
  Outcome run;
  take(run, env);
  return run;
}

Outcome download(const ServiceEnvironment& env, const DownloadDescriptor& descriptor) {
  std::thread(_download_worker, env, descriptor).join();
  Outcome run;
  take(run, env);
  return run;
}

std::string proxy_only_url(int port, const std::string& path = "") {
  return "https://" + std::string(test::PROXY_ONLY_HOST) + ":" + std::to_string(port) + path;
}

TEST(ThroughAProxy, CarriesTheServiceCallsAndTheFile) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  // The service's name resolves only inside the proxy: a request that bypassed it fails.
  struct Case {
    const char* what;
    test::ProxyRules rules;
    const char* user_info;  // in the proxy's URL
    bool by_variable;       // https_proxy rather than the system's settings
    std::size_t connects;   // a login costs each request a first CONNECT that learns the scheme
  };
  const Case cases[] = {
      {"the system's proxy", {}, "", false, 3},
      {"the https_proxy variable", {}, "", true, 3},
      {"a proxy that wants the credentials in its URL, Basic",
       {0, "user:s3cret"},
       "user:s3cret",
       false,
       6},
      {"a proxy that wants them in Digest, which must be negotiated",
       {0, "user:s3cret", "Digest"},
       "user:s3cret",
       false,
       6},
  };
  const std::string body = test::make_bytes(3 * 1048576 + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoProxyVariables clean;
    TestService service(Scheme::https);
    TestProxy proxy(c.rules);
    const nlohmann::json descriptor = {
        {"download_url", proxy_only_url(service.port(), "/files/t-123")},
        {"file_name", "Setup.zip"},
        {"file_size", body.size()},
        {"sha256", test::sha256_hex(body)},
        {"session_token", test::SESSION_TOKEN}};
    service.route("POST", "/api/activate", Reply::json(200, descriptor.dump()));
    service.route("GET", "/files/t-123", Reply::file(body));
    service.route("POST", "/api/complete", Reply::json(200, "{}"));
    Sandbox box;
    ServiceEnvironment env = test::make_env(proxy_only_url(service.port()), box.root());
    std::optional<ScopedEnv> variable;
    if (c.by_variable) {
      variable.emplace("https_proxy", proxy.url(c.user_info));
      env.hooks.system_proxy = nullptr;
    } else {
      env.hooks.system_proxy = [&](const std::string&) { return proxy.url(c.user_info); };
    }

    const Outcome activation = activate(env);
    ASSERT_TRUE(activation.descriptor) << activation.error << " / " << activation.details;
    const Outcome file = download(env, *activation.descriptor);
    ASSERT_TRUE(file.saved) << file.error << " / " << file.details;
    EXPECT_EQ(test::read_file(*file.saved), body);

    const std::string target =
        std::string(test::PROXY_ONLY_HOST) + ":" + std::to_string(service.port());
    EXPECT_EQ(proxy.connects(), std::vector<std::string>(c.connects, target));
    if (!c.rules.credentials.empty()) {
      const auto heads = proxy.heads();
      EXPECT_EQ(std::count_if(heads.begin(), heads.end(),
                              [&](const std::string& head) {
                                return head.find("\r\nProxy-Authorization: " + c.rules.scheme +
                                                 " ") != std::string::npos;
                              }),
                3);
    }
    EXPECT_EQ(service.requests("/api/activate").size(), 1u);
    EXPECT_EQ(service.requests("/files/t-123").size(), 1u);
    EXPECT_EQ(service.requests("/api/complete").size(), 1u);
    for (const auto& request : service.requests()) EXPECT_EQ(request.header("Host"), target);
  }
}

// What is said to this machine never passes a proxy, even after a redirect from a proxied host.
TEST(ThroughAProxy, ARedirectToThisMachineLeavesTheProxy) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  const NoProxyVariables clean;
  TestService service(Scheme::https);
  TestProxy proxy;
  const std::string body = test::make_bytes(1000);
  service.route("GET", "/files/r", Reply::redirect(service.url("/files/t-123")));
  service.route("GET", "/files/t-123", Reply::file(body));
  service.route("POST", "/api/complete", Reply::json(200, "{}"));
  Sandbox box;
  ServiceEnvironment env = test::make_env(service.base_url(), box.root());
  env.hooks.system_proxy = [&](const std::string&) { return proxy.url(); };
  const Outcome file = download(env, {{"download_url", proxy_only_url(service.port(), "/files/r")},
                                      {"file_name", "Setup.zip"},
                                      {"file_size", body.size()},
                                      {"session_token", test::SESSION_TOKEN}});
  ASSERT_TRUE(file.saved) << file.error << " / " << file.details;
  EXPECT_EQ(proxy.connects(), std::vector<std::string>{std::string(test::PROXY_ONLY_HOST) + ":" +
                                                       std::to_string(service.port())});
  EXPECT_EQ(service.requests("/files/t-123").size(), 1u);
}

// Each hop of a redirect chain goes where its own URL calls for: the proxy alone knows
// PROXY_ONLY_HOST, and it refuses a tunnel to anything else.
TEST(ThroughAProxy, EachRedirectChoosesItsOwnProxy) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  struct Case {
    const char* what;
    std::vector<const char*> hops;  // hosts, in order; the last serves the file
  };
  const Case cases[] = {
      {"from this machine to a proxied host", {"127.0.0.1", "lumikon.test"}},
      {"from this machine to a proxied host and back", {"localhost", "lumikon.test", "127.0.0.1"}},
      {"from a proxied host to this machine and on to a proxied one",
       {"lumikon.test", "127.0.0.1", "lumikon.test"}},
  };
  const std::string body = test::make_bytes(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoProxyVariables clean;
    TestService service(Scheme::https);
    TestProxy proxy;
    const auto hop_url = [&](std::size_t i) {
      return "https://" + std::string(c.hops[i]) + ":" + std::to_string(service.port()) +
             "/files/hop" + std::to_string(i);
    };
    for (std::size_t i = 0; i + 1 < c.hops.size(); ++i)
      service.route("GET", "/files/hop" + std::to_string(i), Reply::redirect(hop_url(i + 1)));
    service.route("GET", "/files/hop" + std::to_string(c.hops.size() - 1), Reply::file(body));
    service.route("POST", "/api/complete", Reply::json(200, "{}"));
    Sandbox box;
    ServiceEnvironment env = test::make_env(service.base_url(), box.root());
    const test::ScopedEnv variable("https_proxy", proxy.url());
    env.hooks.system_proxy = nullptr;

    const Outcome file = download(env, {{"download_url", hop_url(0)},
                                        {"file_name", "Setup.zip"},
                                        {"file_size", body.size()},
                                        {"session_token", test::SESSION_TOKEN}});
    ASSERT_TRUE(file.saved) << file.error << " / " << file.details;
    EXPECT_EQ(test::read_file(*file.saved), body);
    for (std::size_t i = 0; i < c.hops.size(); ++i)
      EXPECT_EQ(service.requests("/files/hop" + std::to_string(i)).size(), 1u) << i;
    const std::string proxied =
        std::string(test::PROXY_ONLY_HOST) + ":" + std::to_string(service.port());
    EXPECT_FALSE(proxy.connects().empty());
    for (const std::string& target : proxy.connects()) EXPECT_EQ(target, proxied);
  }
}

// The stall limit is the server's: a proxy lookup before each hop of a redirect chain, slow
// but within its own cap, never adds up to a stall while every server answers at once.
TEST(ThroughAProxy, SlowLookupsBeforeEachHopAreNoStall) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  constexpr int REDIRECTS = 7;
  // Each lookup takes well over a third of the stall limit: three of them together pass it.
  const auto lookup_time = 700ms;
  const NoProxyVariables clean;
  TestService service(Scheme::https);
  TestProxy proxy;
  const auto hop = [&](int i) {
    return proxy_only_url(service.port(), "/files/hop" + std::to_string(i));
  };
  const std::string body = test::make_bytes(5000);
  for (int i = 0; i < REDIRECTS; ++i)
    service.route("GET", "/files/hop" + std::to_string(i), Reply::redirect(hop(i + 1)));
  service.route("GET", "/files/hop" + std::to_string(REDIRECTS), Reply::file(body));
  service.route("POST", "/api/complete", Reply::json(200, "{}"));
  Sandbox box;
  ServiceEnvironment env = test::make_env(proxy_only_url(service.port()), box.root());
  env.file_timeout = 2s;
  std::atomic<int> lookups = 0;
  env.hooks.system_proxy = [&](const std::string&) {
    ++lookups;
    std::this_thread::sleep_for(lookup_time);
    return proxy.url();
  };
  const Outcome file = download(env, {{"download_url", hop(0)},
                                      {"file_name", "Setup.zip"},
                                      {"file_size", body.size()},
                                      {"sha256", test::sha256_hex(body)},
                                      {"session_token", test::SESSION_TOKEN}});
  ASSERT_TRUE(file.saved) << file.error << " / " << file.details;
  EXPECT_EQ(test::read_file(*file.saved), body);
  for (int i = 0; i <= REDIRECTS; ++i)
    EXPECT_EQ(service.requests("/files/hop" + std::to_string(i)).size(), 1u) << i;
  EXPECT_GE(lookups.load(), REDIRECTS + 1);
}

// A setting libcurl cannot read is still the proxy's failure, and libcurl's error, which
// quotes the setting whole, never carries its password into the details or the log.
TEST(ThroughAProxy, AProxySettingThatCannotBeReadKeepsItsPassword) {
  const char* const passwords[] = {"pa55 word", "pa55#word", "pa55@word", "pa55/word"};
  for (const char* password : passwords) {
    SCOPED_TRACE(password);
    const NoProxyVariables clean;
    const std::string proxy_url = "http://user:" + std::string(password) +
                                  "@127.0.0.1:" + std::to_string(test::closed_port());
    const std::string host = "https://lumikon.test:" + std::to_string(test::closed_port());
    Sandbox box;
    ServiceEnvironment env = test::make_env(host, box.root());
    env.service_timeout = 500ms;
    env.file_timeout = 500ms;
    env.hooks.system_proxy = [&](const std::string&) { return proxy_url; };

    const Outcome activation = activate(env);
    EXPECT_EQ(activation.error, MSG_PROXY_FAILED) << activation.details;
    const Outcome file = download(env, {{"download_url", host + "/files/t-123"},
                                        {"file_name", "Setup.zip"},
                                        {"file_size", 10},
                                        {"session_token", test::SESSION_TOKEN}});
    EXPECT_EQ(file.error, MSG_PROXY_FAILED) << file.details;
    for (const std::string& text : std::vector<std::string>{activation.details, file.details,
                                                            test::read_file(support_log_file(env))})
      EXPECT_EQ(text.find("pa55"), std::string::npos) << text;
  }
}

// A proxy user name that is also part of the host's name: the credentials are masked where
// they stand as credentials, and the host stays readable in the details and the log.
TEST(ThroughAProxy, AUserNameInsideTheHostLeavesTheHostReadable) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  const char* const user = "lumi";  // inside "lumikon.test"
  const char* const password = "pw-Secr3t";
  struct Case {
    const char* what;
    bool resumes;  // the file breaks off once, then completes; otherwise it is refused
  };
  const Case cases[] = {
      {"the details and the log of a refused file", false},
      {"the log after a successful resume", true},
  };
  const std::string body = test::make_bytes(300000);
  const std::size_t cut = 100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoProxyVariables clean;
    TestService service(Scheme::https);
    const std::string credentials = std::string(user) + ":" + password;
    TestProxy proxy({0, credentials});
    int served = 0;
    service.route("GET", "/files/t-123", [&](const test::RecordedRequest& request) {
      if (!c.resumes) return Reply::json(500, "{}");
      Reply reply = Reply::file(body);
      reply.headers.push_back({"ETag", "\"v1\""});
      if (served++ == 0) {
        reply.body = body.substr(0, cut);  // broken off once
        reply.announced_length = body.size();
      } else if (request.has_header("Range")) {
        reply.status = 206;  // the service cuts the range out of the body itself
      }
      return reply;
    });
    service.route("POST", "/api/complete", Reply::json(200, "{}"));
    Sandbox box;
    ServiceEnvironment env = test::make_env(proxy_only_url(service.port()), box.root());
    env.hooks.system_proxy = [&](const std::string&) { return proxy.url(credentials); };

    const Outcome file =
        download(env, {{"download_url", proxy_only_url(service.port(), "/files/t-123")},
                       {"file_name", "Setup.zip"},
                       {"file_size", body.size()},
                       {"sha256", test::sha256_hex(body)},
                       {"session_token", test::SESSION_TOKEN}});
    const std::string log = test::read_file(support_log_file(env));
    std::vector<std::string> texts = {log};
    if (c.resumes) {
      ASSERT_TRUE(file.saved) << file.error << " / " << file.details << "\n" << log;
      const auto requests = service.requests("/files/t-123");
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
      const std::size_t resumed = log.find("resuming after: ");
      ASSERT_NE(resumed, std::string::npos) << log;
      texts.push_back(log.substr(resumed, log.find('\n', resumed) - resumed));
    } else {
      EXPECT_EQ(file.error, "Сервер не отдал файл: код ответа 500") << file.details;
      texts.push_back(file.details);
    }
    for (const std::string& text : texts) {
      const std::string named =
          "; " + std::string(test::PROXY_ONLY_HOST) + "; proxy " + proxy_address(proxy.url());
      EXPECT_NE(text.find(named), std::string::npos) << text;
      EXPECT_EQ(text.find("***kon"), std::string::npos) << text;
      EXPECT_EQ(text.find(password), std::string::npos) << text;
      EXPECT_EQ(text.find(credentials), std::string::npos) << text;
    }
  }
}

// The system's list is tried in order: only an entry that cannot be reached gives way to the
// next; one that answers, even with a refusal, decides.
TEST(ThroughAProxy, AListIsTriedInOrder) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  struct Case {
    const char* what;
    std::vector<const char*> list;  // DEAD: nothing listens; LIVE, REFUSING: the proxies below
    std::string error;              // "" when the activation goes through LIVE
  };
  const Case cases[] = {
      {"a dead proxy, then a live one", {"DEAD", "LIVE"}, ""},
      {"two dead proxies, then a live one", {"DEAD", "DEAD", "LIVE", "DIRECT"}, ""},
      {"a setting that cannot be used, then a live one", {"UNUSABLE", "LIVE"}, ""},
      {"a dead proxy, then directly: the name is not found",
       {"DEAD", "DIRECT"},
       std::string(MSG_NO_CONTACT)},
      {"a refusing proxy decides", {"REFUSING", "LIVE"}, std::string(MSG_PROXY_FAILED)},
      {"every proxy dead", {"DEAD", "DEAD"}, std::string(MSG_PROXY_FAILED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoProxyVariables clean;
    TestService service(Scheme::https);
    TestProxy live;
    TestProxy refusing({502, ""});
    const nlohmann::json descriptor = {
        {"download_url", proxy_only_url(service.port(), "/files/t-123")},
        {"file_name", "Setup.zip"},
        {"file_size", 10},
        {"session_token", test::SESSION_TOKEN}};
    service.route("POST", "/api/activate", Reply::json(200, descriptor.dump()));
    std::vector<std::string> list;
    for (const std::string entry : c.list)
      list.push_back(entry == "DEAD"   ? "http://127.0.0.1:" + std::to_string(test::closed_port())
                     : entry == "LIVE" ? live.url()
                     : entry == "REFUSING" ? refusing.url()
                     : entry == "UNUSABLE" ? "http://user:pa55 word@127.0.0.1:1"
                                           : "");
    Sandbox box;
    ServiceEnvironment env = test::make_env(proxy_only_url(service.port()), box.root());
    env.hooks.system_proxy = [&](const std::string&) { return list; };
    const Outcome activation = activate(env);
    EXPECT_EQ(activation.error, c.error) << activation.details;
    EXPECT_EQ(live.connects().size(), c.error.empty() ? 1u : 0u);
    EXPECT_EQ(service.requests("/api/activate").size(), c.error.empty() ? 1u : 0u);
    if (c.error == MSG_NO_CONTACT) {
      EXPECT_EQ(activation.details.find("proxy"), std::string::npos) << activation.details;
    }
    EXPECT_EQ(activation.details.find("pa55"), std::string::npos) << activation.details;
  }
}

// A host that no_proxy exempts fails as itself: the details name no proxy, and none is asked.
TEST(ThroughAProxy, AnExemptHostFailsAsItself) {
  struct Case {
    const char* no_proxy;
    const char* host;
  };
  const Case cases[] = {
      {"127.0.0.0/8", "127.0.0.2"},
      {"", "127.0.0.2"},
      {"", "[::ffff:127.0.0.1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.no_proxy) + " for " + c.host);
    const NoProxyVariables clean;
    TestProxy proxy;
    const test::ScopedEnv variable("https_proxy", proxy.url());
    const test::ScopedEnv exempt("no_proxy", c.no_proxy);
    const std::string host =
        "https://" + std::string(c.host) + ":" + std::to_string(test::closed_port());
    Sandbox box;
    ServiceEnvironment env = test::make_env(host, box.root());
    env.hooks.system_proxy = nullptr;
    const Outcome activation = activate(env);
    EXPECT_EQ(activation.error, MSG_NO_CONTACT) << activation.details;
    EXPECT_EQ(activation.details.find("proxy"), std::string::npos) << activation.details;
    EXPECT_TRUE(proxy.connects().empty());
  }
}

TEST(ThroughAProxy, AFailingProxySaysSo) {
  const test::SilentListener silent;
  struct Case {
    const char* what;
    test::ProxyRules rules;
    std::function<std::string(const TestProxy&)> proxy_url;
  };
  const auto at = [](int port) { return "http://127.0.0.1:" + std::to_string(port); };
  const Case cases[] = {
      {"nothing listens", {}, [&](const TestProxy&) { return at(test::closed_port()); }},
      {"CONNECT answered 502", {502, ""}, [](const TestProxy& p) { return p.url(); }},
      {"CONNECT answered 407", {407, ""}, [](const TestProxy& p) { return p.url(); }},
      {"wrong credentials",
       {0, "user:right"},
       [](const TestProxy& p) { return p.url("user:wr0ngpass"); }},
      {"the proxy cannot reach the host", {}, [](const TestProxy& p) { return p.url(); }},
      {"the proxy never answers", {}, [&](const TestProxy&) { return at(silent.port()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoProxyVariables clean;
    TestProxy proxy(c.rules);
    const std::string proxy_url = c.proxy_url(proxy);
    // A host the proxy knows, a port where nothing listens: only "cannot reach" gets there.
    const int dead = test::closed_port();
    const std::string host = std::string(c.what) == "the proxy cannot reach the host"
                                 ? proxy_only_url(dead)
                                 : "https://lumikon.test:" + std::to_string(dead);
    Sandbox box;
    ServiceEnvironment env = test::make_env(host, box.root());
    env.service_timeout = 500ms;
    env.file_timeout = 500ms;
    env.hooks.system_proxy = [proxy_url](const std::string&) { return proxy_url; };
    const std::string address = proxy_address(proxy_url);
    const nlohmann::json descriptor = {{"download_url", host + "/files/t-123"},
                                       {"file_name", "Setup.zip"},
                                       {"file_size", 10},
                                       {"session_token", test::SESSION_TOKEN}};
    // The file has no deadline: without the connect time-out a silent proxy would hold it for
    // ever, and the test says so instead of hanging (what the stuck thread holds is its own).
    const auto outcomes = std::make_shared<std::pair<Outcome, Outcome>>();
    ASSERT_TRUE(test::returns_within(
        [env, descriptor, outcomes] {
          outcomes->first = activate(env);
          outcomes->second = download(env, descriptor);
        },
        60s))
        << "a request waited for the proxy without end";
    const Outcome& activation = outcomes->first;
    const Outcome& file = outcomes->second;

    EXPECT_EQ(activation.error, MSG_PROXY_FAILED) << activation.details;
    EXPECT_NE(activation.details.find("proxy " + address), std::string::npos) << activation.details;
    EXPECT_EQ(file.error, MSG_PROXY_FAILED) << file.details;
    EXPECT_NE(file.details.find("proxy " + address), std::string::npos) << file.details;
    EXPECT_TRUE(test::entries(box.root() / "Downloads").empty());

    for (const std::string& text : std::vector<std::string>{activation.details, file.details,
                                                            test::read_file(support_log_file(env))})
      EXPECT_EQ(text.find("wr0ngpass"), std::string::npos) << text;
  }
}

// A login the proxy refuses is the proxy's failure; the details say which scheme it asked for
// and never the password.
TEST(ThroughAProxy, ARefusedLoginNamesTheSchemeAskedFor) {
  struct Case {
    const char* what;
    test::ProxyRules rules;
    const char* user_info;  // in the proxy's URL
    bool answered;          // the client answered the challenge in its scheme
  };
  const Case cases[] = {
      {"Basic, a wrong password", {0, "user:right"}, "user:wr0ngpass", true},
      {"Digest, a wrong password", {0, "user:right", "Digest"}, "user:wr0ngpass", true},
      {"Digest, no credentials", {0, "user:right", "Digest"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoProxyVariables clean;
    TestProxy proxy(c.rules);
    const std::string proxy_url = proxy.url(c.user_info);
    const std::string host = proxy_only_url(test::closed_port());
    Sandbox box;
    ServiceEnvironment env = test::make_env(host, box.root());
    env.hooks.system_proxy = [&](const std::string&) { return proxy_url; };

    const Outcome activation = activate(env);
    EXPECT_EQ(activation.error, MSG_PROXY_FAILED) << activation.details;
    EXPECT_NE(activation.details.find("proxy login asked: " + c.rules.scheme), std::string::npos)
        << activation.details;
    const Outcome file = download(env, {{"download_url", host + "/files/t-123"},
                                        {"file_name", "Setup.zip"},
                                        {"file_size", 10},
                                        {"session_token", test::SESSION_TOKEN}});
    EXPECT_EQ(file.error, MSG_PROXY_FAILED) << file.details;
    EXPECT_NE(file.details.find("proxy login asked: " + c.rules.scheme), std::string::npos)
        << file.details;

    bool answered = false;
    for (const std::string& head : proxy.heads())
      answered |=
          head.find("\r\nProxy-Authorization: " + c.rules.scheme + " ") != std::string::npos;
    // libcurl on Windows answers Digest through SSPI's WDigest package, which Wine lacks.
    const bool can_answer = !(test::under_wine() && c.rules.scheme == "Digest");
    EXPECT_EQ(answered, c.answered && can_answer);
    for (const std::string& text : std::vector<std::string>{
             activation.details, file.details, test::read_file(support_log_file(env))}) {
      EXPECT_EQ(text.find("wr0ngpass"), std::string::npos) << text;
      EXPECT_EQ(text.find("user:"), std::string::npos) << text;
    }
  }
}

// An office proxy that wants the Windows login, with nothing in the proxy setting: Windows
// offers the user's own login (SSPI); elsewhere there is none to offer. Either way a refusal
// is the proxy's failure, with the schemes it asked for.
TEST(ThroughAProxy, AProxyThatWantsTheWindowsLogin) {
  const NoProxyVariables clean;
  TestProxy proxy({0, "user:right", "NTLM"});
  const std::string proxy_url = proxy.url();
  const std::string host = proxy_only_url(test::closed_port());
  Sandbox box;
  ServiceEnvironment env = test::make_env(host, box.root());
  env.hooks.system_proxy = [&](const std::string&) { return proxy_url; };

  const Outcome activation = activate(env);
  EXPECT_EQ(activation.error, MSG_PROXY_FAILED) << activation.details;
  EXPECT_NE(activation.details.find("proxy login asked: Negotiate, NTLM"), std::string::npos)
      << activation.details;
  std::string offered;
  for (const std::string& head : proxy.heads()) {
    const std::size_t at = head.find("\r\nProxy-Authorization: ");
    if (at != std::string::npos) offered = head.substr(at + 2, head.find(' ', at + 23) - at - 2);
  }
#ifdef _WIN32
  // Wine's SSPI has no Windows login to offer unless Samba's ntlm_auth runs beside it.
  if (offered.empty() && test::under_wine()) {
    std::cout << "Wine's SSPI offered no login: " << activation.details << '\n';
  } else {
    EXPECT_TRUE(offered == "Proxy-Authorization: NTLM" ||
                offered == "Proxy-Authorization: Negotiate")
        << offered;
  }
#else
  EXPECT_EQ(offered, "");
#endif
}

// Without a proxy, an unreachable service is not the proxy's fault.
TEST(ThroughAProxy, ADeadServiceWithoutAProxyIsNotAProxyFailure) {
  const NoProxyVariables clean;
  Sandbox box;
  ServiceEnvironment env =
      test::make_env("https://127.0.0.1:" + std::to_string(test::closed_port()), box.root());
  env.hooks.system_proxy = nullptr;
  EXPECT_EQ(activate(env).error, MSG_NO_CONTACT);
}

}  // namespace
}  // namespace lumikon

namespace lumikon {
namespace {

// The entries a request tries, and the marks of unreachable proxies, on a clock of the test's.
TEST(ProxyBudget, AFewEntriesOfAListAndNoneFoundDeadLately) {
  using Clock = ProxyClock;
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<std::string> dead;  // marked at t0
    std::chrono::milliseconds asked_after;
    std::vector<std::string> listed;
    std::vector<std::string> tried;
  };
  const std::vector<std::string> many = {"http://a:1", "http://b:1", "http://c:1",
                                         "http://d:1", "http://e:1", ""};
  const Case cases[] = {
      {"three proxies, then DIRECT", {}, 0ms, many, {"http://a:1", "http://b:1", "http://c:1", ""}},
      {"DIRECT where the list has it",
       {},
       0ms,
       {"http://a:1", "", "http://b:1", "http://c:1", "http://d:1"},
       {"http://a:1", "", "http://b:1", "http://c:1"}},
      {"no DIRECT in the list",
       {},
       0ms,
       {"http://a:1", "http://b:1", "http://c:1", "http://d:1"},
       {"http://a:1", "http://b:1", "http://c:1"}},
      {"an unreachable one is skipped",
       {"http://a:1"},
       1min,
       many,
       {"http://b:1", "http://c:1", "http://d:1", ""}},
      {"repeated entries count once",
       {},
       0ms,
       {"http://a:1", "http://a:1", "http://a:1", "http://b:1"},
       {"http://a:1", "http://b:1"}},
      {"forgotten after the memory's time",
       {"http://a:1"},
       DEAD_PROXY_MEMORY,
       many,
       {"http://a:1", "http://b:1", "http://c:1", ""}},
      {"only unreachable ones left: tried again",
       {"http://a:1", "http://b:1"},
       1min,
       {"http://a:1", "http://b:1"},
       {"http://a:1", "http://b:1"}},
      {"only unreachable ones, and DIRECT: DIRECT", {"http://a:1"}, 1min, {"http://a:1", ""}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_unreachable_proxies();
    for (const std::string& proxy : c.dead) note_unreachable_proxy(proxy, t0);
    EXPECT_EQ(proxies_to_try(c.listed, t0 + c.asked_after), c.tried);
  }
  // A download that keeps skipping an entry keeps it marked, however long it lasts.
  forget_unreachable_proxies();
  note_unreachable_proxy("http://a:1", t0);
  for (int minute = 1; minute <= 60; ++minute)
    ASSERT_EQ(proxies_to_try({"http://a:1", ""}, t0 + std::chrono::minutes(minute)),
              std::vector<std::string>{""})
        << minute;
  forget_unreachable_proxies();
}

#ifndef _WIN32
// A loopback port whose listen queue is full and never drained: a connection to it is neither
// refused nor accepted, as to a black-holed address.
class BlackHole {
 public:
  BlackHole() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no black hole");
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), size);
    }
    std::this_thread::sleep_for(50ms);
  }
  ~BlackHole() {
    for (const int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  int fillers_[3] = {-1, -1, -1};
};

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Black-holed entries of a list cost one connection time-out between them, and at most
// three proxies of a list are tried.
TEST(ThroughAProxy, AListsProxiesTogetherTakeOneConnectionTimeOut) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  struct Case {
    const char* what;
    int holes;          // black holes first
    bool live;          // then the live proxy, else DIRECT
    std::string error;  // "" when the activation goes through
  };
  const Case cases[] = {
      {"five black holes, then directly", 5, false, std::string(MSG_NO_CONTACT)},
      {"a black hole, then a live proxy", 1, true, ""},
      {"two black holes, then a live proxy", 2, true, ""},
      {"four black holes, then a live proxy: past the three tried", 4, true,
       std::string(MSG_PROXY_FAILED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_unreachable_proxies();
    const NoProxyVariables clean;
    TestService service(Scheme::https);
    TestProxy live;
    std::vector<std::unique_ptr<BlackHole>> holes;
    std::vector<std::string> list;
    for (int i = 0; i < c.holes; ++i) {
      holes.push_back(std::make_unique<BlackHole>());
      list.push_back(holes.back()->url());
    }
    list.push_back(c.live ? live.url() : "");
    const nlohmann::json descriptor = {{"download_url", proxy_only_url(service.port(), "/f")},
                                       {"file_name", "Setup.zip"},
                                       {"file_size", 10},
                                       {"session_token", test::SESSION_TOKEN}};
    service.route("POST", "/api/activate", Reply::json(200, descriptor.dump()));
    Sandbox box;
    ServiceEnvironment env = test::make_env(proxy_only_url(service.port()), box.root());
    env.service_timeout = 2s;
    env.hooks.system_proxy = [&](const std::string&) { return list; };
    const auto started = std::chrono::steady_clock::now();
    const Outcome activation = activate(env);
    // One time-out of 2 s for all the holes; each hole alone would cost the whole 2 s.
    EXPECT_LT(since(started), 3500ms);
    EXPECT_EQ(activation.error, c.error) << activation.details;
    EXPECT_EQ(live.connects().size(), c.error.empty() ? 1u : 0u);
  }
  forget_unreachable_proxies();
}

// A proxy found unreachable is not tried again by the later requests: the next call, and each
// hop and request of the download.
TEST(ThroughAProxy, AnUnreachableProxyIsSkippedByLaterRequests) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  forget_unreachable_proxies();
  const NoProxyVariables clean;
  TestService service(Scheme::https);
  TestProxy live;
  const BlackHole hole;
  const std::vector<std::string> list = {hole.url(), live.url()};
  const std::string body = test::make_bytes(1000);
  const nlohmann::json descriptor = {{"download_url", proxy_only_url(service.port(), "/hop/1")},
                                     {"file_name", "Setup.zip"},
                                     {"file_size", body.size()},
                                     {"sha256", test::sha256_hex(body)},
                                     {"session_token", test::SESSION_TOKEN}};
  service.route("POST", "/api/activate", Reply::json(200, descriptor.dump()));
  service.route("GET", "/hop/1", Reply::redirect(proxy_only_url(service.port(), "/hop/2")));
  service.route("GET", "/hop/2", Reply::redirect(proxy_only_url(service.port(), "/hop/3")));
  service.route("GET", "/hop/3", Reply::redirect(proxy_only_url(service.port(), "/file")));
  service.route("GET", "/file", Reply::file(body));
  service.route("POST", "/api/complete", Reply::json(200, "{}"));
  Sandbox box;
  ServiceEnvironment env = test::make_env(proxy_only_url(service.port()), box.root());
  env.service_timeout = 2s;
  env.file_timeout = 6s;
  env.hooks.system_proxy = [&](const std::string&) { return list; };
  const Outcome activation = activate(env);
  ASSERT_EQ(activation.error, "") << activation.details;
  const auto started = std::chrono::steady_clock::now();
  const Outcome file = download(env, *activation.descriptor);
  EXPECT_EQ(file.error, "") << file.details;
  // The hole would cost each of its requests half the connection time-out, 3 s.
  EXPECT_LT(since(started), 2500ms);
  EXPECT_FALSE(live.connects().empty());
  forget_unreachable_proxies();
}
#endif

// A proxy whose host libcurl cannot read is that entry's failure: the next entry is tried,
// and when none is left the proxy is blamed, with the entry in the details.
TEST(ThroughAProxy, AProxyHostThatCannotBeReadIsThatEntrysFailure) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  struct Case {
    const char* what;
    const char* variable;           // https_proxy, else the system's list
    std::vector<std::string> list;  // LIVE: the proxy below
    std::string error;
    const char* in_details;
  };
  const Case cases[] = {
      {"Arabic-Indic digits, then a live proxy",
       nullptr,
       {"http://١٠.٧٧.٠.٣:3128", "LIVE"},
       "",
       ""},
      {"Arabic-Indic digits, then directly",
       nullptr,
       {"http://١٠.٧٧.٠.٣:3128", ""},
       std::string(MSG_NO_CONTACT),
       ""},
      {"Arabic-Indic digits alone",
       nullptr,
       {"http://١٠.٧٧.٠.٣:3128"},
       std::string(MSG_PROXY_FAILED),
       "proxy ١٠.٧٧.٠.٣:3128"},
      {"a Cyrillic name in https_proxy",
       "http://прокси:3128",
       {},
       std::string(MSG_PROXY_FAILED),
       "proxy прокси:3128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_unreachable_proxies();
    const NoProxyVariables clean;
    TestService service(Scheme::https);
    TestProxy live;
    std::optional<ScopedEnv> variable;
    if (c.variable) variable.emplace("https_proxy", c.variable);
    std::vector<std::string> list;
    for (const std::string& entry : c.list) list.push_back(entry == "LIVE" ? live.url() : entry);
    const nlohmann::json descriptor = {{"download_url", proxy_only_url(service.port(), "/f")},
                                       {"file_name", "Setup.zip"},
                                       {"file_size", 10},
                                       {"session_token", test::SESSION_TOKEN}};
    service.route("POST", "/api/activate", Reply::json(200, descriptor.dump()));
    Sandbox box;
    ServiceEnvironment env = test::make_env(proxy_only_url(service.port()), box.root());
    env.service_timeout = 2s;
    env.hooks.system_proxy = [&](const std::string&) { return list; };
    const Outcome activation = activate(env);
    EXPECT_EQ(activation.error, c.error) << activation.details;
    EXPECT_NE(activation.details.find(c.in_details), std::string::npos) << activation.details;
  }
  forget_unreachable_proxies();
  // The file's request: not «the file's address in the service's answer is wrong».
  for (const char* proxy : {"http://١٠.٧٧.٠.٣:3128", "http://прокси:3128"}) {
    SCOPED_TRACE(std::string("the file through ") + proxy);
    const NoProxyVariables clean;
    const std::string body = test::make_bytes(100);
    const nlohmann::json descriptor = {
        {"download_url", "http://" + std::string(test::PROXY_ONLY_HOST) + ":8080/files/t-123"},
        {"file_name", "Setup.zip"},
        {"file_size", body.size()},
        {"sha256", test::sha256_hex(body)},
        {"session_token", test::SESSION_TOKEN}};
    Sandbox box;
    ServiceEnvironment env = test::make_env("http://127.0.0.1:1", box.root());
    env.file_timeout = 2s;
    env.hooks.system_proxy = [&](const std::string&) { return std::string(proxy); };
    const Outcome file = download(env, descriptor);
    EXPECT_EQ(file.error, MSG_PROXY_FAILED) << file.details;
    EXPECT_NE(file.details.find("proxy " + proxy_address(proxy)), std::string::npos)
        << file.details;
  }
}

// Over plain http a proxy answers in the server's place: a 407 is always the proxy's, and a 403
// is its refusal only with the proxy's error mark. Held with a loopback proxy that answers
// exactly these bytes, as squid would.
TEST(ThroughAProxy, APlainHttpProxysOwnRefusalsAreTheProxys) {
  struct Case {
    const char* what;
    const char* answer;
    std::string error;
  };
  const Case cases[] = {
      {"407 with a challenge",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
       "realm=\"office\"\r\nContent-Length: 0\r\n\r\n",
       std::string(MSG_PROXY_FAILED)},
      {"407 without one", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
       std::string(MSG_PROXY_FAILED)},
      {"403 with squid's mark",
       "HTTP/1.1 403 Forbidden\r\nX-Squid-Error: ERR_ACCESS_DENIED 0\r\nContent-Length: "
       "0\r\n\r\n",
       std::string(MSG_PROXY_FAILED)},
      {"403 without it: the server's", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
       "Сервер не отдал файл: код ответа 403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoProxyVariables clean;
    test::RawService proxy(
        [&](test::RawConnection& client, const std::string&) { client.send(c.answer); });
    const std::string body = test::make_bytes(100);
    const nlohmann::json descriptor = {
        {"download_url", "http://" + std::string(test::PROXY_ONLY_HOST) + ":8080/files/t-123"},
        {"file_name", "Setup.zip"},
        {"file_size", body.size()},
        {"sha256", test::sha256_hex(body)},
        {"session_token", test::SESSION_TOKEN}};
    Sandbox box;
    ServiceEnvironment env = test::make_env("http://127.0.0.1:1", box.root());
    env.file_timeout = 2s;
    env.hooks.system_proxy = [&](const std::string&) { return proxy.url(""); };
    const Outcome file = download(env, descriptor);
    EXPECT_EQ(file.error, c.error) << file.details;
    EXPECT_EQ(proxy.request_heads().size(), 1u);
  }
}

// A system proxy lookup without an answer is the support log's business once: the requests
// go directly, and later lookups are neither asked nor noted again.
TEST(ThroughAProxy, ALookupWithoutAnswerIsNotedOnceInTheSupportLog) {
  const NoProxyVariables clean;
  take_proxy_lookup_notes();
  int asked = 0;
  BoundedProxyLookup lookups(
      [&](const std::string&) -> ProxyList {
        ++asked;
        throw ProxyLookupFailure("the proxy helper failed: killed by signal 11");
      },
      2s);
  Sandbox box;
  // The service's name is unknown directly: each activation fails as the service's.
  ServiceEnvironment env =
      test::make_env("https://lumikon.test:" + std::to_string(test::closed_port()), box.root());
  env.hooks.system_proxy = [&](const std::string& url) { return lookups.lookup(url); };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(activate(env).error, MSG_NO_CONTACT);
  EXPECT_EQ(asked, 1);
  const std::string log = test::read_file(support_log_file(env));
  const std::string note =
      "system proxy lookup gave no answer, going directly: the proxy helper "
      "failed: killed by signal 11";
  const std::size_t first = log.find(note);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(note, first + 1), std::string::npos) << log;
}

// A request that went out and then met silence is never sent again through the next entry:
// an activation would reach the service twice.
TEST(ThroughAProxy, ARequestSentIsNotSentAgainThroughTheNextEntry) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  struct Case {
    const char* what;
    std::chrono::milliseconds timeout, deadline;
  };
  const Case cases[] = {
      {"silent past the stall limit", 500ms, 60s},
      {"silent past the whole request's deadline", 5s, 800ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoProxyVariables clean;
    TestService service(Scheme::https);
    TestProxy forwarding, next;
    Reply silent = Reply::json(200, "{}");
    silent.delay = 8s;  // the request is in; the answer never comes in time
    service.route("POST", "/api/activate", silent);
    Sandbox box;
    ServiceEnvironment env = test::make_env(proxy_only_url(service.port()), box.root());
    env.service_timeout = c.timeout;
    env.service_deadline = c.deadline;
    env.hooks.system_proxy = [&](const std::string&) {
      return std::vector<std::string>{forwarding.url(), next.url(), ""};
    };
    const Outcome activation = activate(env);
    EXPECT_EQ(activation.error, MSG_NO_CONTACT) << activation.details;
    EXPECT_EQ(service.requests("/api/activate").size(), 1u);
    EXPECT_EQ(forwarding.connects().size(), 1u);
    EXPECT_TRUE(next.connects().empty());
  }
}

}  // namespace
}  // namespace lumikon
