#include "service/protocol/descriptor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "config/utf8.hpp"
#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {
namespace {

[[noreturn]] void fail(std::string_view message) { throw UserFacingError(std::string(message)); }

[[noreturn]] void bad_member(const char* name) {
  throw UserFacingError(std::string(MSG_MEMBER_BAD_BEFORE) + name +
                        std::string(MSG_MEMBER_BAD_AFTER));
}

const nlohmann::json& descriptor_object(const DownloadDescriptor& descriptor) {
  if (!descriptor.is_object()) fail(MSG_DESCRIPTOR_NOT_OBJECT);
  return descriptor;
}

// A member "turned into text": strings as they are, numbers and booleans as written in JSON.
std::string member_text(const DownloadDescriptor& descriptor, const char* name) {
  const auto& object = descriptor_object(descriptor);
  const auto it = object.find(name);
  if (it == object.end()) throw UserFacingError(std::string(MSG_MEMBER_MISSING) + name);
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  bad_member(name);
}

std::string expected_digest(const DownloadDescriptor& descriptor) {
  const auto& object = descriptor_object(descriptor);
  const auto it = object.find("sha256");
  if (it == object.end() || it->is_null()) return {};
  // A digest that is not text is refused rather than skipped: the check must not vanish.
  if (!it->is_string()) bad_member("sha256");
  return ascii_lower(trim_unicode(it->get<std::string>()));
}

}  // namespace

FileDescriptor read_file_descriptor(const DownloadDescriptor& descriptor) {
  FileDescriptor file;
  file.file_name = member_text(descriptor, "file_name");
  if (file.file_name.find('\0') != std::string::npos) fail(MSG_NAME_HAS_NUL);
  file.file_size = static_cast<std::uint64_t>(descriptor_file_size(descriptor));
  file.download_url = member_text(descriptor, "download_url");
  file.sha256 = expected_digest(descriptor);
  return file;
}

std::string descriptor_session_token(const DownloadDescriptor& descriptor) {
  return member_text(descriptor, "session_token");
}

std::int64_t descriptor_file_size(const DownloadDescriptor& descriptor) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  // 2^63: the first double past INT64_MAX (which no double holds exactly).
  constexpr double PAST_MAX = 9223372036854775808.0;

  const auto& object = descriptor_object(descriptor);
  const auto it = object.find("file_size");
  if (it == object.end()) fail(MSG_SIZE_MISSING);
  const nlohmann::json& value = *it;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(MAX)) fail(MSG_SIZE_TOO_LARGE);
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0) fail(MSG_SIZE_NEGATIVE);
    return n;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d < 0) fail(MSG_SIZE_NEGATIVE);
    if (d != std::floor(d)) fail(MSG_SIZE_FRACTIONAL);
    if (d >= PAST_MAX) fail(MSG_SIZE_TOO_LARGE);
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const bool minus = !text.empty() && text.front() == '-';
    const std::string_view digits = std::string_view(text).substr(minus ? 1 : 0);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      fail(MSG_SIZE_NOT_NUMBER);
    if (minus) fail(MSG_SIZE_NEGATIVE);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc::result_out_of_range) fail(MSG_SIZE_TOO_LARGE);
    if (ec != std::errc() || end != digits.data() + digits.size()) fail(MSG_SIZE_NOT_NUMBER);
    return n;
  }
  fail(MSG_SIZE_NOT_NUMBER);
}

}  // namespace lumikon
