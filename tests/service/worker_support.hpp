#pragma once

// The download worker run in this process against the local test service, as the window
// would run it, for the tests of the download and of its destination.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "service/files/naming.hpp"
#include "service/progress_text.hpp"
#include "service/workers.hpp"
#include "support.hpp"

namespace lumikon::test {

namespace fs = std::filesystem;

inline constexpr std::size_t MiB = 1048576;

// What one run of the worker posted, checked for its shape: progress only, then exactly one
// "complete" or "error" at the very end.
struct Outcome {
  std::vector<ProgressEvent> progress;
  std::optional<fs::path> saved;
  std::optional<std::string> error;
  std::string details;  // of the error
};

inline Outcome run_worker(const ServiceEnvironment& env, const nlohmann::json& descriptor) {
  std::thread(_download_worker, env, descriptor).join();
  Outcome out;
  const auto events = drain(*env.events);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const bool last = i + 1 == events.size();
    if (const auto* p = std::get_if<ProgressEvent>(&events[i])) {
      EXPECT_FALSE(last) << "the last event is progress";
      out.progress.push_back(*p);
    } else if (const auto* c = std::get_if<CompleteEvent>(&events[i])) {
      EXPECT_TRUE(last) << "complete is not the last event";
      out.saved = c->path;
    } else if (const auto* e = std::get_if<ErrorEvent>(&events[i])) {
      EXPECT_TRUE(last) << "error is not the last event";
      out.error = e->message;
      out.details = e->details;
    } else {
      ADD_FAILURE() << "unexpected event " << event_name(events[i]);
    }
  }
  EXPECT_TRUE(out.saved.has_value() != out.error.has_value()) << "want exactly one outcome";
  expect_no_secrets(env, out.details);
  return out;
}

inline void expect_progress(const std::vector<ProgressEvent>& progress, std::uint64_t size,
                            const char* what) {
  ASSERT_EQ(progress.size(), (size + MiB - 1) / MiB) << what;
  for (std::size_t k = 0; k < progress.size(); ++k) {
    const std::uint64_t received = std::min<std::uint64_t>(size, (k + 1) * MiB);
    EXPECT_DOUBLE_EQ(progress[k].value,
                     50.0 + static_cast<double>(received) / static_cast<double>(size) * 50.0)
        << what << " #" << k;
    EXPECT_EQ(progress[k].status, "Скачано " + human_size(received) + " из " + human_size(size))
        << what << " #" << k;
  }
}

// `data` as a gzip stream, as a server that encodes it sends it.
inline std::string gzipped(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class DownloadWorker : public ::testing::Test {
 protected:
  DownloadWorker() { service.route("POST", "/api/complete", Reply::json(200, R"({"ok": true})")); }

  ServiceEnvironment env() const { return make_env(service.base_url(), home()); }
  fs::path home() const { return box.root() / "home"; }
  fs::path downloads() const { return home() / "Downloads"; }

  nlohmann::json descriptor(const std::string& url, std::uint64_t size, const std::string& body,
                            const std::string& name = "Setup.zip") const {
    return {{"download_url", url},
            {"file_name", name},
            {"file_size", size},
            {"sha256", sha256_hex(body)},
            {"session_token", SESSION_TOKEN}};
  }

  // A real download of a file the service names `file_name` is saved as `saved_as`, alone.
  void expect_saved_as(const std::string& file_name, const std::string& saved_as) const {
    const std::string body = make_bytes(MiB + 17);
    Sandbox box;
    TestService s;
    s.route("POST", "/api/complete", Reply::json(200, "{}"));
    s.route("GET", "/files/setup", Reply::file(body));
    const Outcome out = run_worker(make_env(s.base_url(), box.root()),
                                   descriptor(s.url("/files/setup"), body.size(), body, file_name));
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    EXPECT_EQ(*out.saved, box.root() / "Downloads" / utf8_path(saved_as));
    EXPECT_EQ(read_file(*out.saved), body);
    EXPECT_EQ(entries(box.root() / "Downloads").size(), 1u);
  }

  // Serves `body` at /files/setup and returns a descriptor for it.
  nlohmann::json serve(const std::string& body, const std::string& name = "Setup.zip") {
    service.route("GET", "/files/setup", Reply::file(body));
    return descriptor(service.url("/files/setup"), body.size(), body, name);
  }

  Sandbox box;
  TestService service;
};

}  // namespace lumikon::test
