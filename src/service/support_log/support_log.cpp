#include "service/support_log/support_log.hpp"

#include <mutex>

#include "config/utf8.hpp"
#include "service/support_log/secrets.hpp"
#include "service/support_log/support_log_file.hpp"

namespace lumikon {
namespace {

// What stands for a byte that is not UTF-8.
constexpr std::string_view REPLACEMENT = "\uFFFD";

void two_digits(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string support_log_line(std::chrono::system_clock::time_point when, std::string_view text) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(when - day)};
  std::string line = std::to_string(static_cast<int>(date.year())) + "-";
  two_digits(line, static_cast<unsigned>(date.month()));
  line += '-';
  two_digits(line, static_cast<unsigned>(date.day()));
  line += 'T';
  two_digits(line, static_cast<unsigned>(time.hours().count()));
  line += ':';
  two_digits(line, static_cast<unsigned>(time.minutes().count()));
  line += ':';
  two_digits(line, static_cast<unsigned>(time.seconds().count()));
  line += "Z ";
  // One event, one line, whatever a server put into its message: nothing that could end the
  // line, steer a terminal or turn the text around, and well-formed text for any reader.
  std::string clean;
  clean.reserve(std::min(text.size(), SUPPORT_LOG_MAX_LINE));
  for (std::size_t at = 0; at < text.size() && clean.size() < SUPPORT_LOG_MAX_LINE;) {
    const auto d = decode_utf8_at(text, at);
    if (!d) {
      clean += REPLACEMENT;
      ++at;
      continue;
    }
    if (is_hidden_control(d->cp)) {
      clean += ' ';
    } else {
      clean.append(text.substr(at, d->length));
    }
    at += d->length;
  }
  line += utf8_prefix(clean, SUPPORT_LOG_MAX_LINE);
  line += '\n';
  return line;
}

void append_support_log(const std::filesystem::path& file, std::string_view text,
                        std::uintmax_t cap) noexcept {
  static std::mutex writing;
  try {
    const std::string line = support_log_line(std::chrono::system_clock::now(), text);
    const std::lock_guard<std::mutex> lock(writing);
    append_to_log_file(file, line, cap);
  } catch (...) {
    // No log rather than no download.
  }
}

std::filesystem::path support_log_file(const ServiceEnvironment& env) {
  if (!env.support_log.empty()) return env.support_log;
  if (!env.home_dir.empty()) return support_log_in(env.home_dir);
  return user_support_log_file();
}

void log_event(const ServiceEnvironment& env, std::string_view text) noexcept {
  try {
    append_support_log(support_log_file(env), hide_secrets(env, std::string(text)));
  } catch (...) {
    // Without a home folder there is nowhere to log to.
  }
}

std::string with_details(const ErrorEvent& error) {
  return error.details.empty() ? error.message : error.message + " (" + error.details + ")";
}

}  // namespace lumikon
