#include "peer_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <crypt.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_certificate.hpp"
#include "test_proxy.hpp"

extern char** environ;

namespace lumikon::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* NGINX = "/usr/sbin/nginx";
constexpr const char* APACHE = "/usr/sbin/apache2";
constexpr const char* APACHE_MODULES = "/usr/lib/apache2/modules";
constexpr const char* SQUID = "/usr/sbin/squid";
constexpr const char* BASIC_HELPER = "/usr/lib/squid/basic_ncsa_auth";
constexpr const char* DIGEST_HELPER = "/usr/lib/squid/digest_file_auth";
// Generous: a loaded machine starts squid slowly, and a server that never comes up fails
// the test anyway.
constexpr auto START_LIMIT = 60s;
constexpr auto STOP_LIMIT = 30s;

// Started as root, Apache and squid hand their work to these users, which must be able to
// read (squid: also write) the server's folder. nginx stays the user who started it.
constexpr const char* APACHE_USER = "www-data";
constexpr const char* SQUID_USER = "proxy";

bool as_root() { return geteuid() == 0; }

std::string missing(std::initializer_list<const char*> programs) {
  for (const char* program : programs)
    if (access(program, X_OK) != 0) return std::string(program) + " is not installed";
  return {};
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Each line as nine fields separated by '|', as both servers' log formats below write them.
std::vector<Logged> logged_requests(const fs::path& log) {
  std::vector<Logged> out;
  for (const std::string& line : lines_of(log)) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '|');) f.push_back(field);
    f.resize(9, "-");
    out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
  }
  return out;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The test certificate (which the client trusts as its CA) copied into the server's folder.
void copy_certificate(const fs::path& dir) {
  const TestCertificate& certificate = test_certificate();
  fs::copy_file(certificate.cert_file, dir / "cert.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(certificate.key_file, dir / "key.pem", fs::copy_options::overwrite_existing);
}

void give_to(const fs::path& dir, const char* user) {
  const passwd* account = getpwnam(user);
  if (!account) throw std::runtime_error(std::string("no user ") + user);
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (chown(entry.path().c_str(), account->pw_uid, account->pw_gid) != 0)
      throw std::runtime_error("cannot hand over " + entry.path().string());
  if (chown(dir.c_str(), account->pw_uid, account->pw_gid) != 0)
    throw std::runtime_error("cannot hand over " + dir.string());
}

// A port chosen free may be taken by another test before the server binds it: the first start
// chooses again, a few times. A restart keeps its ports.
constexpr int START_ATTEMPTS = 3;

void first_start(const std::function<void()>& start, bool& started,
                 const std::function<void()>& choose_ports_again) {
  for (int attempt = 1;; ++attempt) {
    try {
      start();
      started = true;
      return;
    } catch (const EndedAtStart&) {
      if (started || attempt == START_ATTEMPTS) throw;
      choose_ports_again();
    }
  }
}

std::string current_user() {
  const passwd* account = getpwuid(geteuid());
  return account ? account->pw_name : "root";
}

}  // namespace

std::string nginx_missing() { return missing({NGINX}); }
std::string apache_missing() {
  const std::string program = missing({APACHE});
  if (!program.empty()) return program;
  return access((fs::path(APACHE_MODULES) / "mod_ssl.so").c_str(), R_OK) == 0
             ? std::string()
             : std::string("Apache's mod_ssl is not installed");
}
std::string squid_missing() { return missing({SQUID, BASIC_HELPER, DIGEST_HELPER}); }

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(address.sin_port);
}

void PeerProcess::start(const std::vector<std::string>& argv, const fs::path& log,
                        const std::vector<int>& ports) {
  stop();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
  const auto until = std::chrono::steady_clock::now() + START_LIMIT;
  for (int port : ports) {
    while (!accepts(port)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw EndedAtStart(argv[0] + " ended at its start: " + read_text(log));
      }
      if (std::chrono::steady_clock::now() > until) {
        stop();
        throw std::runtime_error(argv[0] + " never took connections: " + read_text(log));
      }
      std::this_thread::sleep_for(20ms);
    }
  }
}

void PeerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + STOP_LIMIT;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

Nginx::Nginx(const fs::path& dir, NginxOptions options)
    : dir_(dir),
      www_(dir / "www"),
      options_(std::move(options)),
      http_port_(free_port()),
      https_port_(free_port()) {
  configure();
}

void Nginx::configure() {
  const NginxOptions& options = options_;
  fs::create_directories(www_);
  fs::create_directories(dir_ / "tmp");
  copy_certificate(dir_);
  const std::string d = dir_.string();
  std::string conf = "daemon off;\nworker_processes 1;\n";
  if (as_root()) conf += "user " + current_user() + ";\n";
  conf += "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n";
  conf += "events { worker_connections 64; }\nhttp {\n";
  conf +=
      "  log_format peer '$request_method|$uri|$status|$server_protocol|$http_range|"
      "$http_if_range|$http_accept_encoding|$sent_http_content_encoding|$sent_http_etag';\n";
  conf += "  access_log " + d + "/access.log peer;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf += std::string("  ") + temp + "_temp_path " + d + "/tmp/" + temp + ";\n";
  conf += "  default_type application/octet-stream;\n";
  if (options.rate > 0) conf += "  limit_rate " + std::to_string(options.rate) + ";\n";
  if (options.max_connections > 0)
    conf +=
        "  limit_conn_zone $binary_remote_addr zone=per_address:1m;\n  limit_conn per_address " +
        std::to_string(options.max_connections) + ";\n";
  conf += "  server {\n";
  conf += "    listen 127.0.0.1:" + std::to_string(http_port_) + ";\n";
  conf += "    listen 127.0.0.1:" + std::to_string(https_port_) + " ssl" +
          (options.http2 ? " http2" : "") + ";\n";
  conf += "    ssl_certificate " + d + "/cert.pem;\n    ssl_certificate_key " + d + "/key.pem;\n";
  conf += "    ssl_protocols TLSv1.3;\n";
  const std::string w = www_.string();
  conf += "    location /files/ { alias " + w + "/; }\n";
  conf += "    location /gz/ { alias " + w + "/; gzip_static always; }\n";
  conf += "    location /odd/ { alias " + w + "/; add_header Content-Encoding x-lumikon; }\n";
  conf += "    location /forbidden/ { return 403; }\n";
  if (!options.redirect_to.empty())
    conf += "    location = /moved { return 302 " + options.redirect_to + "; }\n";
  if (!options.upstream.empty())
    conf += "    location /gw/ { proxy_pass " + options.upstream +
            "; proxy_buffering off; proxy_connect_timeout 2s; }\n";
  conf += "  }\n}\n";
  write_text(dir_ / "nginx.conf", conf);
}

void Nginx::start() {
  first_start(
      [this] {
        process_.start({NGINX, "-p", dir_.string(), "-e", (dir_ / "error.log").string(), "-c",
                        (dir_ / "nginx.conf").string()},
                       dir_ / "output.log", {http_port_, https_port_});
      },
      started_,
      [this] {
        http_port_ = free_port();
        https_port_ = free_port();
        configure();
      });
}

std::vector<Logged> Nginx::requests() const { return logged_requests(dir_ / "access.log"); }

Apache::Apache(const fs::path& dir, unsigned rate_kib)
    : dir_(dir),
      www_(dir / "www"),
      rate_kib_(rate_kib),
      http_port_(free_port()),
      https_port_(free_port()) {
  configure();
}

void Apache::configure() {
  fs::create_directories(www_);
  fs::create_directories(dir_ / "run");
  copy_certificate(dir_);
  const std::string d = dir_.string(), w = www_.string(), m = APACHE_MODULES;
  std::string conf = "ServerRoot " + d + "\nServerName 127.0.0.1\n";
  for (const char* module : {"mpm_event", "authz_core", "alias", "env", "deflate", "filter",
                             "ratelimit", "socache_shmcb", "ssl"})
    conf += std::string("LoadModule ") + module + "_module " + m + "/mod_" + module + ".so\n";
  if (as_root()) conf += std::string("User ") + APACHE_USER + "\nGroup " + APACHE_USER + "\n";
  conf += "PidFile " + d + "/apache.pid\nDefaultRuntimeDir " + d + "/run\n";
  conf += "Mutex file:" + d + "/run default\nErrorLog " + d + "/error.log\n";
  conf +=
      "LogFormat \"%m|%U|%>s|%H|%{Range}i|%{If-Range}i|%{Accept-Encoding}i|"
      "%{Content-Encoding}o|%{ETag}o\" peer\n";
  conf += "CustomLog " + d + "/access.log peer\n";
  conf += "StartServers 1\nServerLimit 1\nThreadsPerChild 16\nMaxRequestWorkers 16\n";
  conf += "SSLSessionCache shmcb:" + d + "/run/ssl_cache(512000)\n";
  conf += "Listen 127.0.0.1:" + std::to_string(http_port_) + "\n";
  conf += "Listen 127.0.0.1:" + std::to_string(https_port_) + " https\n";
  conf += "DocumentRoot " + w + "\n<Directory " + w + ">\n  Require all granted\n</Directory>\n";
  conf += "Alias /files/ " + w + "/\nAlias /gz/ " + w + "/\nAlias /slow/ " + w + "/\n";
  conf += "<Location /gz/>\n  SetOutputFilter DEFLATE\n  SetEnv force-gzip 1\n</Location>\n";
  conf += "<Location /slow/>\n  SetOutputFilter RATE_LIMIT\n  SetEnv rate-limit " +
          std::to_string(rate_kib_) + "\n</Location>\n";
  conf += "<VirtualHost 127.0.0.1:" + std::to_string(https_port_) + ">\n  SSLEngine on\n";
  conf += "  SSLCertificateFile " + d + "/cert.pem\n  SSLCertificateKeyFile " + d + "/key.pem\n";
  conf += "</VirtualHost>\n";
  write_text(dir_ / "apache.conf", conf);
}

void Apache::start() {
  first_start(
      [this] {
        process_.start({APACHE, "-f", (dir_ / "apache.conf").string(), "-DFOREGROUND"},
                       dir_ / "output.log", {http_port_, https_port_});
      },
      started_,
      [this] {
        http_port_ = free_port();
        https_port_ = free_port();
        configure();
      });
}

std::vector<Logged> Apache::requests() const { return logged_requests(dir_ / "access.log"); }

Squid::Squid(const fs::path& dir, const std::string& scheme, int refused_port)
    : dir_(dir), scheme_(scheme), refused_port_(refused_port), port_(free_port()) {
  configure();
}

void Squid::configure() {
  const std::string& scheme = scheme_;
  fs::create_directories(dir_);
  const std::string d = dir_.string();
  write_text(dir_ / "hosts", "127.0.0.1 " + std::string(PROXY_ONLY_HOST) + "\n");
  std::string conf = "http_port 127.0.0.1:" + std::to_string(port_) + "\n";
  conf += "pid_filename " + d + "/squid.pid\ncache_log " + d + "/cache.log\n";
  conf += "access_log stdio:" + d + "/access.log\nlogfile_rotate 0\n";
  conf += "cache deny all\ncache_mem 8 MB\ncoredump_dir " + d + "\nhosts_file " + d + "/hosts\n";
  conf += "pinger_enable off\nshutdown_lifetime 0 seconds\n";
  if (as_root()) conf += std::string("cache_effective_user ") + SQUID_USER + "\n";
  const std::string user = USER, password = PASSWORD;
  if (scheme == "Basic") {
    const char* hashed = crypt(password.c_str(), "$1$lumikon$");
    if (!hashed) throw std::runtime_error("crypt");
    write_text(dir_ / "passwd", user + ":" + hashed + "\n");
    conf += std::string("auth_param basic program ") + BASIC_HELPER + " " + d + "/passwd\n";
    conf += "auth_param basic realm lumikon\n";
  } else if (scheme == "Digest") {
    write_text(dir_ / "digest", user + ":" + password + "\n");
    conf += std::string("auth_param digest program ") + DIGEST_HELPER + " " + d + "/digest\n";
    conf += "auth_param digest realm lumikon\n";
  }
  conf += "acl CONNECT method CONNECT\nacl refused_path urlpath_regex ^/refused\n";
  conf += "acl refused_port port " + std::to_string(refused_port_) + "\n";
  conf += "http_access deny refused_path\nhttp_access deny CONNECT refused_port\n";
  if (!scheme.empty()) conf += "acl login proxy_auth REQUIRED\nhttp_access deny !login\n";
  conf += "http_access allow all\n";
  write_text(dir_ / "squid.conf", conf);
  if (as_root()) give_to(dir_, SQUID_USER);
}

void Squid::start() {
  first_start(
      [this] {
        process_.start({SQUID, "-N", "-f", (dir_ / "squid.conf").string()}, dir_ / "output.log",
                       {port_});
      },
      started_,
      [this] {
        port_ = free_port();
        configure();
      });
}

std::string Squid::url(const std::string& user_info) const {
  return "http://" + (user_info.empty() ? "" : user_info + "@") +
         "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> Squid::requests() const {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(dir_ / "access.log")) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string field; in >> field;) f.push_back(field);
    // A connection that sent nothing (the probe for the port) is logged with no method.
    if (f.size() < 7 || f[5] == "-") continue;
    const std::string status = f[3].substr(f[3].find('/') + 1);
    out.push_back(f[5] + " " + f[6] + " " + status);
  }
  return out;
}

}  // namespace lumikon::test
