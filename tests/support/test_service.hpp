#pragma once

// A real HTTP/HTTPS service on 127.0.0.1 for tests and the demo: routes scripted per test
// by a map, every request recorded as it arrived.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "socket_io.hpp"

namespace lumikon::test {

enum class Scheme { http, https };

// Names the scheme in test names and failure messages.
inline void PrintTo(Scheme scheme, std::ostream* os) {
  *os << (scheme == Scheme::https ? "https" : "http");
}

struct Header {
  std::string name;
  std::string value;
};

// One request as the service received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  std::vector<Header> headers;
  std::string body;  // the body bytes, exactly

  // Header names compare without regard to case, as HTTP defines.
  bool has_header(std::string_view name) const;
  std::string header(std::string_view name) const;  // first value, or empty
  std::size_t header_count(std::string_view name) const;
};

// What a route answers. The defaults give a plain 200 with the body.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<Header> headers;  // extra response headers (Location for a redirect)

  std::chrono::milliseconds delay{0};  // silence before the status line
  // Content-Length to announce. Larger than the body: the body is sent, then the connection
  // is closed early. Smaller: the whole body is sent all the same, extra bytes past the end.
  std::optional<std::uint64_t> announced_length;
  // A pause once this many body bytes have been sent (a stall in the middle of the body).
  std::size_t stall_after = 0;
  std::chrono::milliseconds stall{0};
  // Chunked, without Content-Length; with `endless` the body repeats until the client
  // goes away (or 1 GiB has been sent, so a test can never run forever).
  bool chunked = false;
  bool endless = false;

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type);
  static Reply file(std::string body);  // 200, application/octet-stream
  static Reply redirect(std::string location, int status = 302);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class TestService {
 public:
  // Listens on `host` (a loopback address) at a port chosen by the system. An HTTPS service
  // shows the certificate of ca_file(), or the PEM files given.
  explicit TestService(Scheme scheme = Scheme::http, std::string host = "127.0.0.1",
                       const std::filesystem::path& cert_file = {},
                       const std::filesystem::path& key_file = {});
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // Routes are keyed by method and path (query ignored); an unrouted request gets 404.
  void route(const std::string& method, const std::string& path, Reply reply);
  void route(const std::string& method, const std::string& path, Handler handler);

  int port() const;
  std::string base_url() const;                  // "http://127.0.0.1:PORT"
  std::string url(std::string_view path) const;  // base_url() + path

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;

  // The PEM certificate that signs the HTTPS service (for 127.0.0.1, localhost and the
  // proxy-only name lumikon.test), made once per process at first use. Hand it to the
  // client as its trusted CA.
  static std::filesystem::path ca_file();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port where nothing listens: connections are refused.
int closed_port();

// Accepts TCP connections (through the kernel's backlog) and never says a word: a TLS
// handshake or a response waits for ever.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  SocketHandle fd_ = NO_SOCKET;
  int port_ = 0;
};

// Deterministic pseudo-random bytes, for file bodies.
std::string make_bytes(std::size_t size, std::uint32_t seed = 1);

// SHA-256 of `data` as 64 lower-case hex digits (digest_openssl.cpp, or digest_core.cpp where
// the fixture has no OpenSSL).
std::string sha256_hex(std::string_view data);

// False where the fixture is built without OpenSSL (the Windows cross build): cpp-httplib's
// HTTPS server needs it, so TestService(Scheme::https) throws and HTTPS cases are skipped.
bool https_available();
inline constexpr std::string_view NO_HTTPS_REASON =
    "no HTTPS test service in this build: cpp-httplib's TLS server needs OpenSSL, which the "
    "Windows cross build does not build (the program itself uses Schannel)";

}  // namespace lumikon::test
