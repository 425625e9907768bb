#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/worker_event.hpp"
#include "service/environment.hpp"
#include "service/limits.hpp"

namespace lumikon {

// A small log of the last downloads for the seller's support: what was tried, each failure
// with its cause, and the outcome. Never the access code, the session token, a ticket or
// any URL's path or query: log_event takes the environment's secrets out of every line.

// One line: the UTC time ("2026-12-15T15:02:28Z"), a space, `text` with every hidden control
// character (is_hidden_control) turned into a space and every byte that is not UTF-8 into
// U+FFFD, cut to SUPPORT_LOG_MAX_LINE bytes on a character boundary, then a line feed.
std::string support_log_line(std::chrono::system_clock::time_point when, std::string_view text);

// Appends one line to `file`, creating it and its folder for the user alone (0600 and 0700
// where modes exist). A line that would take the file past `cap` bytes first moves it to
// "<file>.1" (replacing the older one), so the log never holds much more than twice the cap.
// Only a regular file is written, and nothing in the file's place can make the call wait.
// Any thread may call it; calls are serialized. A log that cannot be written is given up
// silently: it must never fail a download.
void append_support_log(const std::filesystem::path& file, std::string_view text,
                        std::uintmax_t cap = SUPPORT_LOG_CAP) noexcept;

// env.support_log; without one, the log in env.home_dir (support_log_in); without that, the
// user's own (user_support_log_file).
std::filesystem::path support_log_file(const ServiceEnvironment& env);

// append_support_log of hide_secrets(env, text) to support_log_file(env); never throws.
void log_event(const ServiceEnvironment& env, std::string_view text) noexcept;

// "<message> (<details>)", or the message alone when it has no details.
std::string with_details(const ErrorEvent& error);

}  // namespace lumikon
