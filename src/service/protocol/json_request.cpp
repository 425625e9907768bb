#include "service/protocol/json_request.hpp"

#include <exception>
#include <string>

#include "common/decimal.hpp"
#include "config/utf8.hpp"
#include "service/http/curl_errors.hpp"
#include "service/http/curl_transfer.hpp"
#include "service/limits.hpp"
#include "service/messages.hpp"
#include "service/net/url_rules.hpp"
#include "service/protocol/json_text.hpp"
#include "service/service_error.hpp"

namespace lumikon {
namespace {

struct ResponseSink {
  std::string body;
  bool overflow = false;
  CURL* easy = nullptr;
};

// CURLOPT_WRITEFUNCTION: keeps the body up to its limit; returning less than `size` aborts.
std::size_t on_body(char* data, std::size_t, std::size_t size, void* sink_ptr) {
  auto& sink = *static_cast<ResponseSink*>(sink_ptr);
  long status = 0;
  curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
  const std::size_t limit = status >= 200 && status <= 299 ? MAX_SUCCESS_BODY : MAX_ERROR_BODY;
  if (sink.body.size() + size > limit) {
    sink.overflow = true;
    return 0;
  }
  sink.body.append(data, size);
  return size;
}

bool has_control_char(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string status_text(long status) {
  return std::string(MSG_SERVER_ERROR_STATUS) + decimal(status);
}

// Parses with a depth limit; the reader's own words about a fault go into the details.
nlohmann::json parse_limited(const std::string& body) {
  struct TooDeep {};
  try {
    return nlohmann::json::parse(body,
                                 [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                                   if (depth > MAX_JSON_DEPTH) throw TooDeep{};
                                   return true;
                                 });
  } catch (const TooDeep&) {
    throw UserFacingError(std::string(MSG_ANSWER_TOO_DEEP));
  } catch (const nlohmann::json::exception& e) {
    throw UserFacingError(std::string(MSG_BAD_ANSWER), e.what());  // the reader's words as details
  }
}

// The message for a non-success status, from the table of service failures.
std::string error_status_message(long status, const std::string& body, bool body_complete) {
  if (!body_complete || !is_valid_utf8(body)) return status_text(status);
  nlohmann::json parsed;
  try {
    parsed = parse_limited(body);
  } catch (const std::exception&) {
    return status_text(status);
  }
  if (!parsed.is_object()) return status_text(status);
  const auto detail = parsed.find("detail");
  if (detail == parsed.end()) return std::string(MSG_SERVER_ERROR);
  if (detail->is_string()) return detail->get<std::string>();
  if (detail->is_primitive() && !detail->is_null()) return detail->dump();
  return std::string(MSG_SERVER_ERROR);
}

nlohmann::json perform(CURLU* url, const std::optional<nlohmann::ordered_json>& payload,
                       std::string_view token, const TransferLimits& limits,
                       const std::filesystem::path& ca_file,
                       const SystemProxyLookup& system_proxy) {
  if (has_control_char(token)) throw UserFacingError(std::string(MSG_BAD_TOKEN));
  const std::string body = payload ? json_text(*payload) : std::string();

  CurlTransfer transfer(url, limits, ca_file, system_proxy);
  CURL* easy = transfer.handle();
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);

  CurlSlist headers;
  append_header(headers, "Accept: application/json");
  if (payload) append_header(headers, "Content-Type: application/json");
  if (!token.empty()) append_header(headers, "Authorization: Bearer " + std::string(token));
  // An empty value removes a header that libcurl would otherwise add on its own.
  append_header(headers, "User-Agent:");
  append_header(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, nullptr);
  if (payload) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  ResponseSink sink;
  sink.easy = easy;
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = transfer.perform();
  const long status = transfer.status();
  const bool success = status >= 200 && status <= 299;

  if (code != CURLE_OK) {
    const std::string details = transfer.details(code);
    if (sink.overflow && success) throw UserFacingError(std::string(MSG_ANSWER_TOO_LARGE), details);
    if (transfer.guard().headers_overflowed())
      throw UserFacingError(std::string(MSG_HEADERS_TOO_LARGE), details);
    if (transfer.proxy_failed(code)) throw UserFacingError(std::string(MSG_PROXY_FAILED), details);
    const bool timed_out = transfer.guard().stalled() || code == CURLE_OPERATION_TIMEDOUT;
    // An error status whose body broke off still names its status; a silent peer does not.
    if (status != 0 && !success && !timed_out) throw UserFacingError(status_text(status), details);
    throw UserFacingError(std::string(MSG_NO_CONTACT), details);
  }
  if (!success)
    throw UserFacingError(error_status_message(status, sink.body, true), transfer.details(code));
  return parse_limited(sink.body);
}

}  // namespace

nlohmann::json json_request(std::string_view url,
                            const std::optional<nlohmann::ordered_json>& payload,
                            std::string_view token, std::chrono::milliseconds timeout,
                            const std::filesystem::path& ca_file,
                            std::chrono::milliseconds deadline) {
  CurlUrl parsed = parse_url(url);
  if (!parsed) throw UserFacingError(std::string(MSG_NO_CONTACT));
  return perform(parsed.get(), payload, token, {timeout, deadline}, ca_file, system_proxy_for);
}

nlohmann::json call_service(const ServiceEnvironment& env, std::string_view endpoint,
                            const nlohmann::ordered_json& payload, std::string_view token) {
  const std::string url = service_base_url(env.config->API_URL) + std::string(endpoint);
  CurlUrl parsed = parse_service_url(url);
  if (!parsed) throw UserFacingError(std::string(MSG_HTTPS_REQUIRED));
  return perform(parsed.get(), payload, token, {env.service_timeout, env.service_deadline},
                 env.hooks.ca_file, env.hooks.system_proxy);
}

}  // namespace lumikon
