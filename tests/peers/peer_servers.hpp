#pragma once

// The servers and proxies that customers and sellers run, from the system's packages, as
// peers of the tests: each started on a free loopback port with a configuration, a
// certificate and a pid file of its own in a folder of the test's, and stopped by its PID.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumikon::test {

// Why a peer cannot run here (its program or a helper it needs is not installed); empty
// when it can.
std::string nginx_missing();
std::string apache_missing();
std::string squid_missing();

// A port on 127.0.0.1 that nothing listens on just now.
int free_port();

// One request as a server logged it; "-" stands for a header that was not there.
struct Logged {
  std::string method, path, status, protocol, range, if_range, accept_encoding, content_encoding,
      etag;
};

// The server's process ended before it took connections (its output in what()).
struct EndedAtStart : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A server program run in the foreground as a child of the test, so that its PID is known.
class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { stop(); }

  // Starts `argv` (its output into `log`) and waits until `port` takes connections; throws
  // with the log's end when it does not.
  void start(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const std::vector<int>& ports);
  // Ends the process by its PID and waits for it; nothing when it is not running.
  void stop();

 private:
  pid_t pid_ = -1;
};

// nginx with a plain http and a TLS 1.3 listener; /files/ serves www() as it is, /gz/ with
// gzip_static always (the .gz beside each file), /odd/ with a Content-Encoding nobody knows,
// /forbidden/ answers 403, /moved redirects to `redirect_to`, and /gw/ is a gateway to
// `upstream` (unbuffered, so that a backend going away breaks the answer in progress, and
// answering 502 while it is away).
struct NginxOptions {
  bool http2 = false;       // on the TLS listener
  std::uint64_t rate = 0;   // bytes per second and connection; 0: no limit
  std::string redirect_to;  // for /moved
  std::string upstream;     // for /gw/: "http://127.0.0.1:PORT/path/"
  int max_connections = 0;  // per client address, more answered 503 (limit_conn); 0: any
};

class Nginx {
 public:
  Nginx(const std::filesystem::path& dir, NginxOptions options);
  void start();
  void stop() { process_.stop(); }
  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  const std::filesystem::path& www() const { return www_; }
  std::vector<Logged> requests() const;

 private:
  void configure();

  std::filesystem::path dir_, www_;
  NginxOptions options_;
  int http_port_, https_port_;
  bool started_ = false;
  PeerProcess process_;
};

// Apache with mod_ssl: https and plain http; /files/ as it is, /gz/ through mod_deflate with
// force-gzip, /slow/ through mod_ratelimit at `rate_kib` KiB/s.
class Apache {
 public:
  Apache(const std::filesystem::path& dir, unsigned rate_kib);
  void start();
  void stop() { process_.stop(); }
  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  const std::filesystem::path& www() const { return www_; }
  std::vector<Logged> requests() const;

 private:
  void configure();

  std::filesystem::path dir_, www_;
  unsigned rate_kib_;
  int http_port_, https_port_;
  bool started_ = false;
  PeerProcess process_;
};

// squid that forwards plain http and opens CONNECT tunnels; it alone resolves PROXY_ONLY_HOST
// (to 127.0.0.1). With `scheme` "Basic" (basic_ncsa_auth) or "Digest" (digest_file_auth) it
// wants USER and PASSWORD; any path under /refused, and any CONNECT to `refused_port`, is
// denied with 403.
class Squid {
 public:
  static constexpr const char* USER = "buyer";
  static constexpr const char* PASSWORD = "s3cret-Pw";

  Squid(const std::filesystem::path& dir, const std::string& scheme, int refused_port);
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT", with `user_info` in it when given.
  std::string url(const std::string& user_info = {}) const;
  // The access log's lines: "CONNECT lumikon.test:PORT", "GET http://...", with the status.
  std::vector<std::string> requests() const;

 private:
  void configure();

  std::filesystem::path dir_;
  std::string scheme_;
  int refused_port_;
  int port_;
  bool started_ = false;
  PeerProcess process_;
};

}  // namespace lumikon::test
