// The verified download against the servers and proxies customers and sellers run: nginx,
// Apache with mod_ssl and squid from the system's packages, each started for the case on
// loopback with a configuration of its own, and stopped by its PID.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "peer_servers.hpp"
#include "service/limits.hpp"
#include "service/messages.hpp"
#ifdef LUMIKON_PROXY_HELPER
#include "service/proxy/libproxy_reader.hpp"
#endif
#include "test_proxy.hpp"
#include "worker_support.hpp"

namespace lumikon::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* FILE_NAME = "setup.bin";
// Large enough that a break at a quarter leaves most of it to come, at the rate below.
constexpr std::size_t SLOW_FILE_SIZE = 8 * MiB;
constexpr std::size_t FILE_SIZE = 3 * MiB + 123;
constexpr std::uint64_t RATE = 2 * MiB;  // bytes per second, where a case limits it

enum class Peer {
  nginx_http,
  nginx_h1,
  nginx_h2,
  apache_http,
  apache_https,
  nginx_to_apache,
  nginx_gateway_to_apache,  // nginx's /gw/ in front of Apache's /slow/
};
// What happens to the server once a quarter of the file has arrived. backend_away: the
// gateway's backend stops, and starts again once the gateway has answered 502.
enum class Break { none, restart, replace, backend_away };
// huge_pac_list: the desktop's PAC script, run by libproxy in the real helper, answers squid
// and then thousands of entries more.
enum class Via {
  direct,
  squid,
  basic,
  digest,
  wrong_password,
  refusing,
  loopback_past_squid,
  huge_pac_list
};
// The request after the break, as the server logged it.
enum class After {
  nothing,     // no break
  range,       // Range and If-Range, answered 206
  bare_range,  // Range without If-Range (no validator to send), answered 206
  whole,       // no Range: the file from its first byte, answered 200
  changed,     // Range and If-Range, answered 200 with the other version
};

struct Row {
  const char* name;
  Peer peer;
  const char* path;  // on the server, before the file's name
  Break at_quarter;
  bool with_sha256;
  Via via;
  std::optional<std::string_view> error;  // none: saved with the server's bytes
  const char* in_details;                 // of the error
  const char* protocol;                   // as the file's server logged it
  After after;
  bool fresh = false;  // the file changed within the last second (Apache: a weak ETag)
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string missing_for(const Row& row) {
  std::string reason;
  if (row.peer == Peer::apache_http || row.peer == Peer::apache_https ||
      row.peer == Peer::nginx_to_apache || row.peer == Peer::nginx_gateway_to_apache)
    reason = apache_missing();
  if (reason.empty() && row.peer != Peer::apache_http && row.peer != Peer::apache_https)
    reason = nginx_missing();
  if (reason.empty() && row.via != Via::direct) reason = squid_missing();
#ifndef LUMIKON_PROXY_HELPER
  if (reason.empty() && row.via == Via::huge_pac_list)
    reason = "no desktop proxy helper in this build (libproxy-dev)";
#endif
  return reason;
}

void write_gzip(const fs::path& path, const std::string& data) {
  gzFile out = gzopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gzwrite(out, data.data(), static_cast<unsigned>(data.size())),
            static_cast<int>(data.size()));
  ASSERT_EQ(gzclose(out), Z_OK);
}

// The file under www, with a .gz beside it for gzip_static, changed `age` ago.
void place_file(const fs::path& www, const std::string& body, std::chrono::milliseconds age) {
  const fs::path file = www / FILE_NAME;
  write_file(file, body);
  fs::path gz = file;
  gz += ".gz";
  write_gzip(gz, body);
  const auto when = fs::file_time_type::clock::now() - age;
  fs::last_write_time(file, when);
  fs::last_write_time(gz, when);
}

// Runs the worker as the window does, reading its events as they come; `at_quarter` runs
// once, on this thread, when the bar first shows a quarter of the file.
Outcome run_with_break(const ServiceEnvironment& env, const nlohmann::json& descriptor,
                       const std::function<void()>& at_quarter) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    _download_worker(env, descriptor);
    done = true;
  });
  std::vector<WorkerEvent> events;
  bool broke = false;
  for (;;) {
    const bool finished = done;
    while (auto event = env.events->try_take()) {
      if (const auto* p = std::get_if<ProgressEvent>(&*event);
          p && !broke && at_quarter && !p->waiting && p->value >= 62.5) {
        broke = true;
        at_quarter();
      }
      events.push_back(std::move(*event));
    }
    if (finished) break;
    std::this_thread::sleep_for(5ms);
  }
  worker.join();
  Outcome out;
  for (const WorkerEvent& event : events) {
    if (const auto* c = std::get_if<CompleteEvent>(&event)) out.saved = c->path;
    if (const auto* e = std::get_if<ErrorEvent>(&event)) {
      out.error = e->message;
      out.details = e->details;
    }
  }
  EXPECT_TRUE(out.saved.has_value() != out.error.has_value()) << "want exactly one outcome";
  if (at_quarter) {
    EXPECT_TRUE(broke) << "the download never reached a quarter";
  }
  return out;
}

class RealPeers : public ::testing::TestWithParam<Row> {};

TEST_P(RealPeers, DownloadAndVerify) {
  const Row& row = GetParam();
  if (const std::string reason = missing_for(row); !reason.empty()) GTEST_SKIP() << reason;
  if (!https_available()) GTEST_SKIP() << NO_HTTPS_REASON;
  const NoProxyVariables clean;
  Sandbox box;
  TestService service;
  service.route("POST", "/api/complete", Reply::json(200, "{}"));

  const bool slow = row.at_quarter != Break::none;
  const std::string body = make_bytes(slow ? SLOW_FILE_SIZE : FILE_SIZE, 7);
  const std::string other = make_bytes(body.size(), 8);
  // Apache's ETag is weak for a file changed within the second; half a second ahead keeps it
  // so however long the request takes to come.
  const std::chrono::milliseconds age = row.fresh ? -500ms : 3600s;

  std::optional<Apache> apache;
  std::optional<Nginx> nginx;
  const bool on_apache = row.peer == Peer::apache_http || row.peer == Peer::apache_https;
  const bool gateway = row.peer == Peer::nginx_gateway_to_apache;
  if (on_apache || row.peer == Peer::nginx_to_apache || gateway) {
    apache.emplace(box.root() / "apache", static_cast<unsigned>(RATE / 1024));
    apache->start();
  }
  std::optional<Squid> squid;
  const std::string host = row.via == Via::direct || row.via == Via::loopback_past_squid
                               ? std::string("127.0.0.1")
                               : std::string(PROXY_ONLY_HOST);
  if (!on_apache) {
    NginxOptions options;
    options.http2 = row.peer == Peer::nginx_h2;
    options.rate = slow ? RATE : 0;
    if (apache)
      options.redirect_to =
          "https://127.0.0.1:" + std::to_string(apache->https_port()) + "/files/" + FILE_NAME;
    if (gateway)
      options.upstream = "http://127.0.0.1:" + std::to_string(apache->http_port()) + "/slow/";
    nginx.emplace(box.root() / "nginx", options);
    nginx->start();
  }
  // Placed once the servers run, so that a fresh file is still fresh when it is asked for.
  if (apache) place_file(apache->www(), body, age);
  if (nginx) place_file(nginx->www(), body, age);
  const bool https = row.peer != Peer::nginx_http && row.peer != Peer::apache_http;
  const int port = nginx ? (https ? nginx->https_port() : nginx->http_port())
                         : (https ? apache->https_port() : apache->http_port());
  if (row.via != Via::direct) {
    const char* scheme = row.via == Via::basic || row.via == Via::wrong_password ? "Basic"
                         : row.via == Via::digest                                ? "Digest"
                                                                                 : "";
    squid.emplace(box.root() / "squid", scheme, row.via == Via::refusing ? port : 0);
    squid->start();
  }
  const std::string url = std::string(https ? "https://" : "http://") + host + ":" +
                          std::to_string(port) + row.path +
                          (row.peer == Peer::nginx_to_apache ? "" : FILE_NAME);

  ServiceEnvironment env = make_env(service.base_url(), box.root() / "home");
  // A restart takes the server away for a moment: pauses the server outlasts, and patience
  // for many of them.
  env.resume_delays.assign(env.resume_delays.size(), 200ms);
  env.resume_delay_after = 200ms;
  env.resume_patience = 60s;
  if (squid) {
    std::string user_info;
    if (row.via == Via::basic || row.via == Via::digest)
      user_info = std::string(Squid::USER) + ":" + Squid::PASSWORD;
    if (row.via == Via::wrong_password) user_info = std::string(Squid::USER) + ":wrong";
    env.hooks.system_proxy = [proxy = squid->url(user_info)](const std::string&) { return proxy; };
  }
#ifdef LUMIKON_PROXY_HELPER
  // GNOME's automatic setting, its script on a service of its own; no other desktop.
  std::optional<TestService> scripts;
  std::vector<std::unique_ptr<ScopedEnv>> desktop;
  std::optional<DesktopProxy> reading;  // the workers are done with it before it goes
  if (row.via == Via::huge_pac_list) {
    scripts.emplace(Scheme::http);
    scripts->route("GET", "/proxy.pac",
                   Reply::text(200,
                               "function FindProxyForURL(url, host) {\n"
                               "  var list = ['PROXY 127.0.0.1:" +
                                   std::to_string(squid->port()) +
                                   "'];\n"
                                   "  for (var i = 0; i < 3000; i++) list.push('DIRECT');\n"
                                   "  return list.join('; ');\n}\n",
                               "application/x-ns-proxy-autoconfig"));
    const fs::path settings = box.root() / "config" / "glib-2.0" / "settings";
    fs::create_directories(settings);
    std::ofstream(settings / "keyfile")
        << "[system/proxy]\nmode='auto'\nautoconfig-url='" << scripts->url("/proxy.pac") << "'\n";
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"XDG_CONFIG_HOME", (box.root() / "config").string()},
          {"GSETTINGS_BACKEND", "keyfile"},
          {"DESKTOP_SESSION", "gnome"},
          {"GNOME_DESKTOP_SESSION_ID", ""},
          {"XDG_CURRENT_DESKTOP", ""}})
      desktop.push_back(std::make_unique<ScopedEnv>(name, value));
    unset_env("GNOME_DESKTOP_SESSION_ID");
    unset_env("XDG_CURRENT_DESKTOP");
    reading.emplace(LUMIKON_PROXY_HELPER);
    env.hooks.system_proxy = [&reading](const std::string& url) {
      return desktop_proxy_for(*reading, url);
    };
  }
#endif
  nlohmann::json descriptor = {{"download_url", url},
                               {"file_name", "Setup.bin"},
                               {"file_size", body.size()},
                               {"session_token", SESSION_TOKEN}};
  if (row.with_sha256) descriptor["sha256"] = sha256_hex(body);

  // What the gateway has answered 502 for the file: its backend was away.
  const auto gateway_refusals = [&] {
    const std::vector<Logged> seen = nginx->requests();
    return std::count_if(seen.begin(), seen.end(), [](const Logged& l) {
      return l.path == std::string("/gw/") + FILE_NAME && l.status == "502";
    });
  };
  std::function<void()> at_quarter;
  if (row.at_quarter == Break::backend_away) {
    at_quarter = [&] {
      apache->stop();
      // Back once the download has been told 502 at least once (200 ms pauses here), well
      // within its patience.
      for (int waited = 0; waited < 400 && gateway_refusals() == 0; ++waited)
        std::this_thread::sleep_for(25ms);
      apache->start();
    };
  } else if (slow) {
    at_quarter = [&] {
      if (nginx) nginx->stop();
      if (apache) apache->stop();
      if (row.at_quarter == Break::replace)
        place_file(nginx ? nginx->www() : apache->www(), other, 600s);
      if (nginx) nginx->start();
      if (apache) apache->start();
    };
  }
  const Outcome out = run_with_break(env, descriptor, at_quarter);
  expect_no_secrets(env, out.details);

  if (row.error) {
    EXPECT_EQ(out.error.value_or("saved"), *row.error) << out.details;
    if (row.in_details) {
      EXPECT_NE(out.details.find(row.in_details), std::string::npos) << out.details;
    }
    EXPECT_EQ(entries(box.root() / "home" / "Downloads"), std::vector<std::string>{})
        << "nothing is left behind";
  } else {
    ASSERT_TRUE(out.saved) << out.error.value_or("") << " / " << out.details;
    const bool replaced = row.at_quarter == Break::replace;
    EXPECT_TRUE(read_file(*out.saved) == (replaced ? other : body))
        << "the saved bytes are not the server's file" << (replaced ? " after the change" : "");
  }

  if (row.at_quarter == Break::backend_away) {
    EXPECT_GT(gateway_refusals(), 0) << "the gateway never answered 502";
  }
  // What the file's server saw (the gateway's, for one): the last request for the file.
  std::vector<Logged> logged = apache && !gateway ? apache->requests() : nginx->requests();
  const std::string file_path =
      std::string(row.path == std::string("/moved") ? "/files/" : row.path) + FILE_NAME;
  std::erase_if(logged, [&](const Logged& l) { return l.path != file_path; });
  if (row.via == Via::wrong_password || row.via == Via::refusing) {
    EXPECT_TRUE(logged.empty()) << "the proxy let a refused request through";
  } else {
    ASSERT_FALSE(logged.empty()) << "the server never logged the file's request";
    const Logged& last = logged.back();
    EXPECT_EQ(last.protocol, row.protocol);
    EXPECT_EQ(last.accept_encoding, "identity");
    switch (row.after) {
      case After::nothing:
        EXPECT_EQ(last.range, "-");
        break;
      case After::range:
        EXPECT_NE(last.range.rfind("bytes=", 0), std::string::npos);
        EXPECT_NE(last.if_range, "-");
        EXPECT_EQ(last.status, "206");
        break;
      case After::bare_range:
        EXPECT_NE(last.range.rfind("bytes=", 0), std::string::npos);
        EXPECT_EQ(last.if_range, "-");
        EXPECT_EQ(last.status, "206");
        break;
      case After::whole:
        EXPECT_EQ(last.range, "-") << "a range of an encoded body, or without a validator";
        EXPECT_EQ(last.status, "200");
        break;
      case After::changed:
        EXPECT_NE(last.if_range, "-");
        EXPECT_EQ(last.status, "200");
        break;
    }
    if (row.fresh) {
      EXPECT_EQ(logged.front().etag.rfind("W/", 0), 0u) << logged.front().etag;
    }
  }

  if (squid) {
    const std::string target = host + ":" + std::to_string(port);
    const std::string expected = https ? "CONNECT " + target : "GET http://" + target + row.path;
    std::vector<std::string> seen;
    // squid logs a request once it has ended.
    for (int i = 0; i < 200; ++i) {
      seen = squid->requests();
      if (row.via == Via::loopback_past_squid || !seen.empty()) break;
      std::this_thread::sleep_for(50ms);
    }
    if (row.via == Via::loopback_past_squid) {
      EXPECT_EQ(seen, std::vector<std::string>{}) << "loopback went through the proxy";
    } else {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().rfind(expected, 0), 0u) << seen.back();
    }
  }
}

const char* const H1 = "HTTP/1.1";
const char* const H2 = "HTTP/2.0";
const auto BAD_DIGEST = std::optional<std::string_view>(MSG_BAD_DIGEST);
const auto PROXY_FAILED = std::optional<std::string_view>(MSG_PROXY_FAILED);
const auto ENCODING = std::optional<std::string_view>(MSG_FILE_ENCODING);
constexpr auto OK = std::nullopt;
const std::string SERVER_403 = "Сервер не отдал файл: код ответа 403";

INSTANTIATE_TEST_SUITE_P(
    Peers, RealPeers,
    ::testing::Values(
        // A verified download on each.
        Row{"nginx_http", Peer::nginx_http, "/files/", Break::none, true, Via::direct, OK, nullptr,
            H1, After::nothing},
        Row{"nginx_tls13_http1", Peer::nginx_h1, "/files/", Break::none, true, Via::direct, OK,
            nullptr, H1, After::nothing},
        Row{"nginx_tls13_http2", Peer::nginx_h2, "/files/", Break::none, true, Via::direct, OK,
            nullptr, H2, After::nothing},
        Row{"apache_http", Peer::apache_http, "/files/", Break::none, true, Via::direct, OK,
            nullptr, H1, After::nothing},
        Row{"apache_https", Peer::apache_https, "/files/", Break::none, true, Via::direct, OK,
            nullptr, H1, After::nothing},
        // The server stopped and started again in the middle.
        Row{"nginx_http2_restart", Peer::nginx_h2, "/files/", Break::restart, true, Via::direct, OK,
            nullptr, H2, After::range},
        Row{"nginx_restart_without_sha256", Peer::nginx_h1, "/files/", Break::restart, false,
            Via::direct, OK, nullptr, H1, After::range},
        Row{"apache_restart", Peer::apache_https, "/slow/", Break::restart, true, Via::direct, OK,
            nullptr, H1, After::range},
        Row{"apache_weak_etag_restart", Peer::apache_https, "/slow/", Break::restart, true,
            Via::direct, OK, nullptr, H1, After::bare_range, true},
        Row{"apache_weak_etag_restart_without_sha256", Peer::apache_https, "/slow/", Break::restart,
            false, Via::direct, OK, nullptr, H1, After::whole, true},
        // The file replaced while the server was away.
        Row{"nginx_replaced", Peer::nginx_h2, "/files/", Break::replace, true, Via::direct,
            BAD_DIGEST, nullptr, H2, After::changed},
        Row{"nginx_replaced_without_sha256", Peer::nginx_h1, "/files/", Break::replace, false,
            Via::direct, OK, nullptr, H1, After::changed},
        Row{"apache_replaced", Peer::apache_https, "/slow/", Break::replace, true, Via::direct,
            BAD_DIGEST, nullptr, H1, After::changed},
        Row{"apache_replaced_without_sha256", Peer::apache_https, "/slow/", Break::replace, false,
            Via::direct, OK, nullptr, H1, After::changed},
        // A body encoded although identity was asked for.
        Row{"nginx_gzip_static_always", Peer::nginx_h2, "/gz/", Break::none, true, Via::direct, OK,
            nullptr, H2, After::nothing},
        Row{"apache_force_gzip", Peer::apache_https, "/gz/", Break::none, true, Via::direct, OK,
            nullptr, H1, After::nothing},
        Row{"nginx_gzip_restart_starts_again", Peer::nginx_h1, "/gz/", Break::restart, true,
            Via::direct, OK, nullptr, H1, After::whole},
        Row{"nginx_unknown_encoding", Peer::nginx_h1, "/odd/", Break::none, true, Via::direct,
            ENCODING, "x-lumikon", H1, After::nothing},
        // From one server to another.
        Row{"nginx_redirects_to_apache", Peer::nginx_to_apache, "/moved", Break::none, true,
            Via::direct, OK, nullptr, H1, After::nothing},
        // A gateway whose backend restarts: its 502 during the resumption is waited out.
        Row{"nginx_gateway_502_while_apache_restarts", Peer::nginx_gateway_to_apache, "/gw/",
            Break::backend_away, true, Via::direct, OK, nullptr, H1, After::range},
        // Through squid.
        Row{"squid_http", Peer::nginx_http, "/files/", Break::none, true, Via::squid, OK, nullptr,
            H1, After::nothing},
        Row{"squid_https", Peer::nginx_h2, "/files/", Break::none, true, Via::squid, OK, nullptr,
            H2, After::nothing},
        Row{"squid_basic_http", Peer::nginx_http, "/files/", Break::none, true, Via::basic, OK,
            nullptr, H1, After::nothing},
        Row{"squid_basic_https", Peer::nginx_h1, "/files/", Break::none, true, Via::basic, OK,
            nullptr, H1, After::nothing},
        Row{"squid_digest_http", Peer::nginx_http, "/files/", Break::none, true, Via::digest, OK,
            nullptr, H1, After::nothing},
        Row{"squid_digest_https", Peer::nginx_h1, "/files/", Break::none, true, Via::digest, OK,
            nullptr, H1, After::nothing},
        Row{"squid_wrong_password_http", Peer::nginx_http, "/files/", Break::none, true,
            Via::wrong_password, PROXY_FAILED, "HTTP 407", H1, After::nothing},
        Row{"squid_wrong_password_https", Peer::nginx_h1, "/files/", Break::none, true,
            Via::wrong_password, PROXY_FAILED, "proxy login asked: Basic", H1, After::nothing},
        Row{"squid_refuses_http", Peer::nginx_http, "/refused/", Break::none, true, Via::refusing,
            PROXY_FAILED, "HTTP 403", H1, After::nothing},
        Row{"squid_forwards_the_servers_403", Peer::nginx_http, "/forbidden/", Break::none, true,
            Via::squid, SERVER_403, "HTTP 403", H1, After::nothing},
        Row{"squid_refuses_connect", Peer::nginx_h1, "/files/", Break::none, true, Via::refusing,
            PROXY_FAILED, nullptr, H1, After::nothing},
        Row{"loopback_never_through_squid", Peer::nginx_h1, "/files/", Break::none, true,
            Via::loopback_past_squid, OK, nullptr, H1, After::nothing},
        // The desktop's PAC script answers 3,001 entries (the helper passes on 32, the request
        // tries squid and DIRECT): the download goes through squid, verified.
        Row{"pac_script_huge_answer_through_the_helper", Peer::nginx_h2, "/files/", Break::none,
            true, Via::huge_pac_list, OK, nullptr, H2, After::nothing}),
    test::by_name);

// A large file from nginx over several connections, each range with If-Range, through the
// proxy when one is set, and still the server's file after a drop of every connection, a
// change of version, or a server that takes one connection per address.
struct SegmentedRow {
  const char* name;
  Peer peer;
  Via via;
  Break at_quarter;
  bool with_sha256;
  int max_connections;  // nginx's per address; 0: any
};

void PrintTo(const SegmentedRow& row, std::ostream* out) { *out << row.name; }

class SegmentedPeers : public ::testing::TestWithParam<SegmentedRow> {};

TEST_P(SegmentedPeers, DownloadAndVerify) {
  const SegmentedRow& row = GetParam();
  std::string reason = nginx_missing();
  if (reason.empty() && row.via != Via::direct) reason = squid_missing();
  if (!reason.empty()) GTEST_SKIP() << reason;
  if (!https_available()) GTEST_SKIP() << NO_HTTPS_REASON;
  const NoProxyVariables clean;
  Sandbox box;
  TestService service;
  service.route("POST", "/api/complete", Reply::json(200, "{}"));
  const std::string body = make_bytes(20 * MiB, 7);
  const std::string other = make_bytes(body.size(), 8);

  NginxOptions options;
  options.http2 = row.peer == Peer::nginx_h2;
  options.rate = 4 * MiB;  // each connection: several of them at work at once
  options.max_connections = row.max_connections;
  Nginx nginx(box.root() / "nginx", options);
  nginx.start();
  place_file(nginx.www(), body, 3600s);
  const bool https = row.peer != Peer::nginx_http;
  const int port = https ? nginx.https_port() : nginx.http_port();
  std::optional<Squid> squid;
  if (row.via != Via::direct) {
    squid.emplace(box.root() / "squid", row.via == Via::basic ? "Basic" : "", 0);
    squid->start();
  }
  const std::string host = squid ? std::string(PROXY_ONLY_HOST) : std::string("127.0.0.1");
  const std::string url = std::string(https ? "https://" : "http://") + host + ":" +
                          std::to_string(port) + "/files/" + FILE_NAME;

  ServiceEnvironment env = make_env(service.base_url(), box.root() / "home");
  env.segmented_min_round_trip = std::chrono::microseconds(0);  // loopback answers at once
  env.segmented_probe_round_trips = 0;  // the others at once, whatever the first's rate
  env.file_connections = MAX_CONNECTIONS_PER_SERVER;
  env.resume_delays.assign(env.resume_delays.size(), 200ms);
  env.resume_delay_after = 200ms;
  env.resume_patience = 60s;
  if (squid) {
    const std::string user_info =
        row.via == Via::basic ? std::string(Squid::USER) + ":" + Squid::PASSWORD : "";
    env.hooks.system_proxy = [proxy = squid->url(user_info)](const std::string&) { return proxy; };
  }
  nlohmann::json descriptor = {{"download_url", url},
                               {"file_name", "Setup.bin"},
                               {"file_size", body.size()},
                               {"session_token", SESSION_TOKEN}};
  if (row.with_sha256) descriptor["sha256"] = sha256_hex(body);
  std::function<void()> at_quarter;
  if (row.at_quarter != Break::none) {
    at_quarter = [&] {
      nginx.stop();
      if (row.at_quarter == Break::replace) place_file(nginx.www(), other, 600s);
      nginx.start();
    };
  }
  const Outcome out = run_with_break(env, descriptor, at_quarter);
  expect_no_secrets(env, out.details);
  ASSERT_TRUE(out.saved) << out.error.value_or("") << " / " << out.details;
  const bool replaced = row.at_quarter == Break::replace;
  EXPECT_TRUE(read_file(*out.saved) == (replaced ? other : body))
      << "the saved bytes are not the server's file" << (replaced ? " after the change" : "");

  std::vector<Logged> logged = nginx.requests();
  std::erase_if(logged,
                [](const Logged& l) { return l.path != std::string("/files/") + FILE_NAME; });
  ASSERT_FALSE(logged.empty());
  // nginx logs each request as it ends (never those a stop cut short): the first, for the
  // whole file, among them.
  if (row.at_quarter == Break::none) {
    EXPECT_TRUE(
        std::any_of(logged.begin(), logged.end(), [](const Logged& l) { return l.range == "-"; }));
  }
  // Ranges with an end, each with If-Range; answered 206 (or 503 past the server's limit).
  std::size_t ranges = 0;
  std::size_t refused = 0;
  for (const Logged& l : logged) {
    if (l.range == "-") continue;
    const std::size_t dash = l.range.find('-');
    EXPECT_TRUE(dash != std::string::npos && dash + 1 < l.range.size()) << l.range;
    EXPECT_NE(l.if_range, "-") << l.range;
    if (l.status == "206") ++ranges;
    if (l.status == "503") ++refused;
  }
  if (row.max_connections > 0) {
    EXPECT_GE(refused, 1u) << "the server never refused a connection";
  }
  // Of the one version, but where nginx refused each extra connection (the first then
  // brought the rest alone) or had another version to give.
  if (row.max_connections == 0 && !replaced) {
    EXPECT_GE(ranges, 1u);
  }
  if (replaced) {
    // Another version seen: the file from its start again, over one connection.
    EXPECT_TRUE(std::any_of(logged.begin() + 1, logged.end(),
                            [](const Logged& l) { return l.range == "-" || l.status == "200"; }));
  }
  if (squid) {
    // Every connection went through the proxy: more than the first request in its log.
    std::vector<std::string> seen;
    for (int i = 0; i < 200; ++i) {
      seen = squid->requests();
      if (seen.size() >= 2) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(seen.size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SegmentedPeers,
    ::testing::Values(
        SegmentedRow{"nginx_http", Peer::nginx_http, Via::direct, Break::none, true, 0},
        SegmentedRow{"nginx_tls13_http2", Peer::nginx_h2, Via::direct, Break::none, true, 0},
        SegmentedRow{"nginx_restart_drops_every_connection", Peer::nginx_h1, Via::direct,
                     Break::restart, true, 0},
        SegmentedRow{"nginx_replaced_without_sha256", Peer::nginx_h1, Via::direct, Break::replace,
                     false, 0},
        SegmentedRow{"nginx_one_connection_per_address", Peer::nginx_http, Via::direct, Break::none,
                     true, 1},
        SegmentedRow{"squid_http", Peer::nginx_http, Via::squid, Break::none, true, 0},
        SegmentedRow{"squid_basic_https", Peer::nginx_h1, Via::basic, Break::none, true, 0}),
    test::by_name);

}  // namespace
}  // namespace lumikon::test
