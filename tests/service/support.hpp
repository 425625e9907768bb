#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay usable
#endif
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "common/event_queue.hpp"
#include "config/config.hpp"
#include "environment.hpp"
#include "sandbox.hpp"
#include "service/environment.hpp"
#include "service/service_error.hpp"
#include "service/support_log/support_log.hpp"
#include "test_service.hpp"

namespace lumikon::test {

inline ServiceEnvironment make_env(const std::string& api_url, const std::filesystem::path& home) {
  ServiceEnvironment env;
  auto config = std::make_shared<LoaderConfig>();
  config->API_URL = api_url;
  env.config = config;
  env.events = std::make_shared<EventQueue>();
  env.home_dir = home;
  env.service_timeout = std::chrono::seconds(5);
  env.file_timeout = std::chrono::seconds(5);
  env.hooks.ca_file = TestService::ca_file();
  // One connection, whatever a loopback answer's round trip on a busy machine: the tests of
  // several connections ask for them.
  env.file_connections = 1;
  // Resumption as in the program, with pauses too short to notice: five of them, then the
  // patience has passed. Time passes for the download only in its pauses, so that a slow
  // machine never changes how many there are.
  env.resume_delays.assign(env.resume_delays.size(), std::chrono::milliseconds(5));
  env.resume_delay_after = std::chrono::milliseconds(5);
  env.resume_patience = std::chrono::milliseconds(25);
  auto paused = std::make_shared<std::atomic<std::int64_t>>(0);
  env.hooks.sleep = [paused](std::chrono::milliseconds d) {
    *paused += d.count();
    std::this_thread::sleep_for(d);
  };
  env.hooks.now = [paused] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(paused->load()));
  };
  return env;
}

// The secrets the tests hand the client: an access code and a session token that no
// library's words could contain by chance.
inline const std::string ACCESS_CODE = "ABCDE-12345";
inline const std::string SESSION_TOKEN = "tok-Q7xW3v";

// Neither secret is in `text`.
inline void expect_no_secrets(const std::string& text, const char* where) {
  EXPECT_EQ(text.find(ACCESS_CODE), std::string::npos) << where << ": " << text;
  EXPECT_EQ(text.find(SESSION_TOKEN), std::string::npos) << where << ": " << text;
}

// Neither secret is in a failure's details nor anywhere in the support log `env` writes to.
inline void expect_no_secrets(const ServiceEnvironment& env, const std::string& details) {
  expect_no_secrets(details, "details");
  std::filesystem::path old = support_log_file(env);
  old += ".1";
  for (const auto& log : {support_log_file(env), old}) {
    std::ifstream in(log, std::ios::binary);
    expect_no_secrets(std::string(std::istreambuf_iterator<char>(in), {}), "support log");
  }
}

// The failure's text, or "" when the call returned; its details into `details` if given.
// The details never hold a secret.
inline std::string failure_of(const std::function<void()>& call, std::string* details = nullptr) {
  try {
    call();
  } catch (const UserFacingError& e) {
    expect_no_secrets(e.details(), "details");
    if (details) *details = e.details();
    return e.what();
  }
  return {};
}

// The name each event travels under.
inline const char* event_name(const WorkerEvent& event) {
  static constexpr const char* names[] = {"download", "progress", "complete", "error"};
  return names[event.index()];
}

inline std::vector<WorkerEvent> drain(EventQueue& queue) {
  std::vector<WorkerEvent> out;
  while (auto event = queue.try_take()) out.push_back(std::move(*event));
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Every entry of a folder, by name.
inline std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lumikon::test

namespace lumikon::test {

// Makes a symbolic link; on failure the reason to skip the case (the C++ library of
// mingw-w64 has no symbolic links, and Windows grants them only to some users).
inline std::string make_symlink(const std::filesystem::path& target,
                                const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return ec ? "no symbolic links here: " + ec.message() : "";
}

// Runs `call` on a thread of its own: false when it has not returned within `limit`, which
// only a hang or an endless loop would take (the thread is then left behind).
inline bool returns_within(std::function<void()> call, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  std::thread([call = std::move(call), done] {
    call();
    done->set_value();
  }).detach();
  return returned.wait_for(limit) == std::future_status::ready;
}

inline std::filesystem::path utf8(const char* text) {
  const std::string s(text);
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
}  // namespace lumikon::test
