#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access_codes.hpp"

namespace lumikon::demo {

struct DemoServiceOptions {
  std::filesystem::path files_dir;  // the folder whose files the codes hand out
  AccessCodes codes;
  std::string host = "127.0.0.1";  // loopback unless the operator says otherwise
  int port = 0;                    // 0: any free port, see DemoService::port()
  // Both set: HTTPS with this certificate chain (PEM) and key.
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  // Base of the download URLs it hands out; empty: the address it listens on.
  std::string public_url;
  std::uint64_t rate_bytes_per_second = 0;  // 0: unthrottled
  // Drops each ticket's first connection once this many bytes of the file have gone out, so
  // that a client's resumption can be watched; 0: never.
  std::uint64_t drop_after_bytes = 0;
  // With drop_after_bytes: the first drop is an outage of this long instead, once per run of
  // the service: every download connection in that time drops before the first byte of its
  // body, as through a line that is down; then downloads work again (and drop no more).
  // 0: no outage.
  std::chrono::seconds outage{0};
  // Logs "sent: ..." the first time a download's connection has sent the file up to this byte,
  // so that a script can act as a customer who closes the window then; 0: never.
  std::uint64_t note_at_byte = 0;
  std::filesystem::path completions_file;       // one JSON line per completion; empty: none
  std::function<void(const std::string&)> log;  // one line per event worth seeing
};

// A completion report that the service accepted.
struct Completion {
  std::string code;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string sha256;
};

// The stand-in download service: POST /api/activate trades a code for a descriptor of a real
// file, GET /download/<ticket>/<name> streams that file, POST /api/complete takes the report.
class DemoService {
 public:
  explicit DemoService(DemoServiceOptions options);
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  // Binds and serves on a background thread. Throws std::runtime_error when it cannot.
  void start();
  void stop();

  int port() const;
  // The URL to put into API_URL, e.g. http://127.0.0.1:41234.
  std::string base_url() const;
  std::vector<Completion> completions() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumikon::demo
