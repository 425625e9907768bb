#include "service/support_log.hpp"

#include <fstream>
#include <mutex>

namespace lumikon {
namespace {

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
  // One event, one line, whatever a server put into its message.
  for (const char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  line += '\n';
  return line;
}

void append_support_log(const std::filesystem::path& file, std::string_view text,
                        std::uintmax_t cap) noexcept {
  static std::mutex writing;
  try {
    std::string line =
        support_log_line(std::chrono::system_clock::now(), text.substr(0, SUPPORT_LOG_MAX_LINE));
    const std::lock_guard<std::mutex> lock(writing);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > 0 && size + line.size() > cap) {
      std::filesystem::path old = file;
      old += ".1";
      // Windows renames onto no existing file.
      std::filesystem::remove(old, ec);
      std::filesystem::rename(file, old, ec);
    }
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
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
    append_support_log(support_log_file(env), text);
  } catch (...) {
    // Without a home folder there is nowhere to log to.
  }
}

std::string with_details(const ErrorEvent& error) {
  return error.details.empty() ? error.message : error.message + " (" + error.details + ")";
}

std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace lumikon
