#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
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

// The log's place under `home`: Linux ~/.local/state/lumikon-downloader/downloads.log,
// macOS ~/Library/Logs/LumikonDownloader/downloads.log, Windows
// %LOCALAPPDATA%\LumikonDownloader\downloads.log (home_folder_*.cpp).
std::filesystem::path support_log_in(const std::filesystem::path& home);
// The same for the user: on Linux under XDG_STATE_HOME when it is absolute, on Windows
// under the LocalAppData known folder. Throws UserFacingError without a home.
std::filesystem::path user_support_log_file();

// append_support_log of hide_secrets(env, text) to support_log_file(env); never throws.
void log_event(const ServiceEnvironment& env, std::string_view text) noexcept;

// `text` without env.secrets: the one masking for every log line and every details text.
std::string hide_secrets(const ServiceEnvironment& env, std::string text);

// "<message> (<details>)", or the message alone when it has no details.
std::string with_details(const ErrorEvent& error);

// `text` with every occurrence of each non-empty secret replaced by "***"; where occurrences
// overlap or touch, the whole stretch becomes one "***".
std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// `text` without the credentials of the proxy setting `proxy`, however malformed, each
// stretch masked as without_secrets does: the password wherever it stands, the user
// information where it stands as such (before an '@'), and the value of any
// Proxy-Authorization header; each also as libcurl decodes it. A user name alone is never
// looked for: it may be part of any other word, a host's name among them.
std::string without_proxy_credentials(std::string text, std::string_view proxy);

}  // namespace lumikon
