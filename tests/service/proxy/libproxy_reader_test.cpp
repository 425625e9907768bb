// The Linux desktop's proxy settings through libproxy: GNOME's, read through GSettings, whose
// keyfile back end stands in for the desktop's dconf database.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "service/messages.hpp"
#include "service/proxy/libproxy_reader.hpp"
#include "service/proxy/proxy.hpp"
#include "service/proxy/proxy_lookup.hpp"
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

// A GNOME session for one scope whose proxy settings are `keyfile` (GSettings' keyfile
// format), and no proxy variable.
class GnomeProxySettings {
 public:
  GnomeProxySettings(const Sandbox& box, const std::string& keyfile, bool gnome_session = true)
      : config_("XDG_CONFIG_HOME", (box.root() / "config").string()),
        backend_("GSETTINGS_BACKEND", "keyfile"),
        session_("DESKTOP_SESSION", gnome_session ? "gnome" : "") {
    // libproxy takes a variable that is merely set, even empty, for a GNOME session.
    if (!gnome_session) test::unset_env("DESKTOP_SESSION");
    test::unset_env("GNOME_DESKTOP_SESSION_ID");
    test::unset_env("XDG_CURRENT_DESKTOP");
    const std::filesystem::path folder = box.root() / "config" / "glib-2.0" / "settings";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "keyfile") << keyfile;
  }

 private:
  test::NoProxyVariables clean_;
  ScopedEnv config_, backend_, session_;
  ScopedEnv gnome_id_{"GNOME_DESKTOP_SESSION_ID", ""};
  ScopedEnv current_desktop_{"XDG_CURRENT_DESKTOP", ""};
};

// A reading through the built helper, with a pause of its own, so that no earlier test's
// failed lookup makes this one go directly. Kept to the end: a stuck lookup may still run.
DesktopProxy& fresh_reading(std::chrono::milliseconds cap = SYSTEM_PROXY_SCRIPT_TIMEOUT) {
  static auto* const kept = new std::vector<DesktopProxy*>;  // outlives the checker too
  kept->push_back(new DesktopProxy(LUMIKON_PROXY_HELPER, cap));
  return *kept->back();
}

// True when this process has libproxy mapped: it must only ever run in the helper.
bool libproxy_loaded_here() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libproxy") != std::string::npos) return true;
  return false;
}

// The list as a request tries it: no entry at all is a direct connection.
std::vector<std::string> tried(const ProxyList& list) {
  return list.entries.empty() ? std::vector<std::string>{""} : list.entries;
}

std::string manual(int http_port, int https_port, const std::string& ignore = "") {
  std::string text = "[system/proxy]\nmode='manual'\n";
  if (!ignore.empty()) text += "ignore-hosts=" + ignore + "\n";
  text += "[system/proxy/http]\nhost='127.0.0.1'\nport=" + std::to_string(http_port) + "\n";
  text += "[system/proxy/https]\nhost='127.0.0.1'\nport=" + std::to_string(https_port) + "\n";
  return text;
}

TEST(DesktopProxy, GnomeSettingsDecideWhenNoVariableIsSet) {
  struct Case {
    const char* what;
    std::string keyfile;
    const char* url;
    const char* expected;
    bool gnome_session = true;
    std::optional<std::pair<const char*, const char*>> variable = std::nullopt;
  };
  const Case cases[] = {
      {"manual, https", manual(3128, 3129), "https://example.com/a", "http://127.0.0.1:3129"},
      {"manual, http", manual(3128, 3129), "http://example.com/a", "http://127.0.0.1:3128"},
      {"manual, a host on the ignore list", manual(3128, 3129, "['*.corp.example']"),
       "https://wiki.corp.example/a", ""},
      {"manual, SOCKS only: version 5, names resolved by the proxy",
       "[system/proxy]\nmode='manual'\n[system/proxy/socks]\nhost='127.0.0.1'\nport=1080\n",
       "https://example.com/a", "socks5h://127.0.0.1:1080"},
      {"none", "[system/proxy]\nmode='none'\n", "https://example.com/a", ""},
      {"no settings written", "", "https://example.com/a", ""},
      {"not a GNOME session: no desktop settings", manual(3128, 3129), "https://example.com/a", "",
       false},
      // proxy_for reads the variables; one that it ignores must not come back through
      // libproxy's own reading of them.
      {"HTTP_PROXY set: the variables decide", manual(3128, 3129), "http://example.com/a", "", true,
       std::pair{"HTTP_PROXY", "http://elsewhere:1"}},
      {"http_proxy set, an https URL: the variables decide", manual(3128, 3129),
       "https://example.com/a", "", true, std::pair{"http_proxy", "http://elsewhere:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const GnomeProxySettings settings(box, c.keyfile, c.gnome_session);
    std::optional<ScopedEnv> variable;
    if (c.variable) variable.emplace(c.variable->first, c.variable->second);
    EXPECT_EQ(tried(desktop_proxy_for(fresh_reading(), c.url)),
              std::vector<std::string>{c.expected});
  }
}

// libproxy runs a PAC script only through a plugin (libproxy1-plugin-webkit on Debian).
bool libproxy_runs_scripts() {
  std::error_code ec;
  for (const auto& arch : std::filesystem::directory_iterator("/usr/lib", ec)) {
    const std::filesystem::path root = arch.path() / "libproxy";
    if (!std::filesystem::is_directory(root, ec)) continue;
    for (const auto& version : std::filesystem::directory_iterator(root, ec))
      for (const auto& module : std::filesystem::directory_iterator(version.path() / "modules", ec))
        if (module.path().filename().string().rfind("pacrunner_", 0) == 0) return true;
  }
  return false;
}

// A PAC script's answer for the service's host, on a service of its own over plain http.
struct PacScript {
  TestService scripts{Scheme::http};
  explicit PacScript(const std::string& answer)
      : PacScript(
            "function FindProxyForURL(url, host) {\n"
            "  if (shExpMatch(host, \"*.test\")) return \"" +
                answer +
                "\";\n"
                "  return \"DIRECT\";\n}\n",
            true) {}
  // A whole script of its own.
  PacScript(const std::string& script, bool) {
    scripts.route("GET", "/proxy.pac",
                  Reply::text(200, script, "application/x-ns-proxy-autoconfig"));
  }
  std::string keyfile() const {
    return "[system/proxy]\nmode='auto'\nautoconfig-url='" + scripts.url("/proxy.pac") + "'\n";
  }
};

// The script's list is tried in order: an entry that cannot be reached gives way to the next.
TEST(DesktopProxy, AScriptsListIsTriedInOrder) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  if (!libproxy_runs_scripts())
    GTEST_SKIP() << "libproxy has no plugin to run a PAC script (libproxy1-plugin-webkit)";
  struct Case {
    const char* what;
    const char* answer;  // DEAD and LIVE stand for a port where nothing listens and the proxy's
    bool through_live;   // else directly, where the proxy-only name is unknown
  };
  const Case cases[] = {
      {"a dead proxy, then a live one", "PROXY DEAD; PROXY LIVE; DIRECT", true},
      {"a dead proxy, then directly", "PROXY DEAD; DIRECT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestService service(Scheme::https);
    TestProxy proxy;
    std::string answer = c.answer;
    const auto put = [&](const std::string& name, int port) {
      answer.replace(answer.find(name), name.size(), "127.0.0.1:" + std::to_string(port));
    };
    put("DEAD", test::closed_port());
    if (answer.find("LIVE") != std::string::npos) put("LIVE", proxy.port());
    const PacScript script(answer);
    Sandbox box;
    const GnomeProxySettings settings(box, script.keyfile());
    const std::string base =
        "https://" + std::string(test::PROXY_ONLY_HOST) + ":" + std::to_string(service.port());
    const nlohmann::json descriptor = {{"download_url", base + "/files/t-123"},
                                       {"file_name", "Setup.zip"},
                                       {"file_size", 10},
                                       {"session_token", test::SESSION_TOKEN}};
    service.route("POST", "/api/activate", Reply::json(200, descriptor.dump()));
    ServiceEnvironment env = test::make_env(base, box.root());
    env.service_timeout = std::chrono::seconds(5);
    DesktopProxy& desktop = fresh_reading();
    env.hooks.system_proxy = [&desktop](const std::string& url) {
      return desktop_proxy_for(desktop, url);
    };
    std::thread(_activate_worker, env, test::ACCESS_CODE, "windows").join();
    std::string error, details;
    for (auto& event : test::drain(*env.events))
      if (auto* e = std::get_if<ErrorEvent>(&event)) {
        error = e->message;
        details = e->details;
      }
    if (c.through_live) {
      EXPECT_EQ(error, "") << details;
      EXPECT_EQ(service.requests("/api/activate").size(), 1u);
      EXPECT_EQ(proxy.connects().size(), 1u);
    } else {
      // Directly: the name is not found, which is the service's failure, not the proxy's.
      EXPECT_EQ(error, MSG_NO_CONTACT) << details;
      EXPECT_EQ(details.find("proxy"), std::string::npos) << details;
      EXPECT_TRUE(proxy.connects().empty());
    }
  }
}

// Scripts from a hostile network, run by the real libproxy in the real helper: this process
// neither crashes nor grows, loads no libproxy, and takes the answer as none (directly), or
// as its first entries.
TEST(DesktopProxy, AHostileScriptCostsTheHelperOnly) {
  if (!libproxy_runs_scripts())
    GTEST_SKIP() << "libproxy has no plugin to run a PAC script (libproxy1-plugin-webkit)";
  struct Case {
    const char* what;
    const char* body;     // of FindProxyForURL
    std::size_t proxies;  // entries through 127.0.0.1:1..., none: directly
  };
  const Case cases[] = {
      // libproxy 0.4 takes gigabytes for this list, then overflows its stack.
      {"50,000 entries", "var s = ''; for (var i = 0; i < 50000; i++) s += 'DIRECT; '; return s;",
       0},
      {"allocates without end",
       "var a = []; for (;;) a.push(new Array(100000).join('x') + a.length);", 0},
      {"100 proxies: the first 32",
       "var s = []; for (var i = 1; i <= 100; i++) s.push('PROXY 127.0.0.1:' + i); "
       "return s.join('; ');",
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PacScript script(
        std::string("function FindProxyForURL(url, host) {\n") + c.body + "\n}\n", true);
    Sandbox box;
    const GnomeProxySettings settings(box, script.keyfile());
    take_proxy_lookup_notes();
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> list =
        tried(desktop_proxy_for(fresh_reading(), "https://lumikon.test/files/a"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, SYSTEM_PROXY_SCRIPT_TIMEOUT + 5s);
    std::vector<std::string> expected = {""};
    if (c.proxies > 0) {
      expected.clear();
      for (std::size_t i = 1; i <= c.proxies; ++i)
        expected.push_back("http://127.0.0.1:" + std::to_string(i));
    }
    EXPECT_EQ(list, expected);
    const std::vector<std::string> notes = take_proxy_lookup_notes();
    EXPECT_EQ(notes.size(), c.proxies > 0 ? 0u : 1u);
    for (const std::string& note : notes) std::cout << "  noted: " << note << "\n";
    EXPECT_FALSE(libproxy_loaded_here());
  }
}

// The threads of this process, as the kernel counts them.
std::size_t thread_count() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)task;
    ++count;
  }
  return count;
}

// A script that never arrives: the first request waits for the lookup no longer than its cap,
// and while that lookup is stuck every later request goes directly, at once, without a thread
// of its own.
TEST(DesktopProxy, AStuckLookupLeavesOneThreadAndLaterRequestsGoDirectly) {
  const test::SilentListener silent;
  Sandbox box;
  const GnomeProxySettings settings(
      box, "[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:" +
               std::to_string(silent.port()) + "/proxy.pac'\n");
  DesktopProxy& desktop = fresh_reading(std::chrono::milliseconds(200));
  const std::string url = "https://lumikon.test/files/hop";
  const std::vector<std::string> direct = {""};
  EXPECT_EQ(tried(desktop_proxy_for(desktop, url)), direct);
  const std::size_t threads = thread_count();
  for (int hop = 1; hop <= 7; ++hop) {
    EXPECT_EQ(tried(desktop_proxy_for(desktop, url + std::to_string(hop))), direct);
  }
  EXPECT_EQ(thread_count(), threads);
}

struct DesktopCase {
  const char* name;
  bool pac;  // a configuration script on this machine's service, or GNOME's fixed proxy
};

void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

class DesktopProxyDownload : public ::testing::TestWithParam<DesktopCase> {};

// The program's path: no variable, the desktop's proxy, and a service whose name only the
// proxy knows.
TEST_P(DesktopProxyDownload, CarriesTheServiceCallsAndTheFile) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  if (GetParam().pac && !libproxy_runs_scripts())
    GTEST_SKIP() << "libproxy has no plugin to run a PAC script (libproxy1-plugin-webkit)";
  TestService service(Scheme::https);
  TestProxy proxy;
  // The script, on a service of its own over plain http, as an office's would be.
  TestService scripts(Scheme::http);
  scripts.route("GET", "/proxy.pac",
                Reply::text(200,
                            "function FindProxyForURL(url, host) {\n"
                            "  if (shExpMatch(host, \"*.test\")) return \"PROXY 127.0.0.1:" +
                                std::to_string(proxy.port()) +
                                "; DIRECT\";\n"
                                "  return \"DIRECT\";\n}\n",
                            "application/x-ns-proxy-autoconfig"));
  Sandbox box;
  const GnomeProxySettings settings(
      box, GetParam().pac
               ? "[system/proxy]\nmode='auto'\nautoconfig-url='" + scripts.url("/proxy.pac") + "'\n"
               : manual(proxy.port(), proxy.port()));
  const std::string base =
      "https://" + std::string(test::PROXY_ONLY_HOST) + ":" + std::to_string(service.port());
  const std::string body = test::make_bytes(1048576 + 3);
  const nlohmann::json descriptor = {{"download_url", base + "/files/t-123"},
                                     {"file_name", "Setup.zip"},
                                     {"file_size", body.size()},
                                     {"sha256", test::sha256_hex(body)},
                                     {"session_token", test::SESSION_TOKEN}};
  service.route("POST", "/api/activate", Reply::json(200, descriptor.dump()));
  service.route("GET", "/files/t-123", Reply::file(body));
  service.route("POST", "/api/complete", Reply::json(200, "{}"));
  ServiceEnvironment env = test::make_env(base, box.root());
  // The program's own lookup, with a reading made for this test's desktop.
  DesktopProxy& desktop = fresh_reading();
  env.hooks.system_proxy = [&desktop](const std::string& url) {
    return desktop_proxy_for(desktop, url);
  };

  std::thread(_activate_worker, env, test::ACCESS_CODE, "windows").join();
  std::thread(_download_worker, env, descriptor).join();
  std::optional<std::filesystem::path> saved;
  for (auto& event : test::drain(*env.events)) {
    if (auto* e = std::get_if<ErrorEvent>(&event))
      ADD_FAILURE() << e->message << " / " << e->details;
    if (auto* c = std::get_if<CompleteEvent>(&event)) saved = c->path;
  }
  ASSERT_TRUE(saved);
  EXPECT_EQ(test::read_file(*saved), body);
  const std::string target =
      std::string(test::PROXY_ONLY_HOST) + ":" + std::to_string(service.port());
  EXPECT_EQ(proxy.connects(), std::vector<std::string>(3, target));
  if (GetParam().pac) {
    EXPECT_FALSE(scripts.requests("/proxy.pac").empty());
  }
  EXPECT_FALSE(libproxy_loaded_here());
}

INSTANTIATE_TEST_SUITE_P(Table, DesktopProxyDownload,
                         ::testing::Values(DesktopCase{"gnome_manual", false},
                                           DesktopCase{"gnome_pac_script", true}),
                         test::by_name);

}  // namespace
}  // namespace lumikon
