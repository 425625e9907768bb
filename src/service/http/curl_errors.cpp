#include "service/http/curl_errors.hpp"

#include "service/messages.hpp"

namespace lumikon {

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return false;
  }
}

bool is_proxy_failure(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY;
}

// Failures after which the same partial file can go on: the connection broke, stalled or
// could not be made again. Anything else ends the download at once.
bool is_resumable(CURLcode code) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_ABORTED_BY_CALLBACK:  // the stall guard
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return true;
    default:
      return false;
  }
}

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// The file transfer's failure by libcurl's code alone.
std::string_view file_code_message(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return MSG_FILE_SCHEME;
    case CURLE_URL_MALFORMAT:
      return MSG_FILE_URL_MALFORMED;
    case CURLE_TOO_MANY_REDIRECTS:
      return MSG_TOO_MANY_REDIRECTS;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_ABORTED_BY_CALLBACK:
      return MSG_BROKEN_OFF;
    case CURLE_OUT_OF_MEMORY:
      return MSG_OUT_OF_MEMORY;
    case CURLE_BAD_CONTENT_ENCODING:
      return MSG_FILE_ENCODING;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_RANGE_ERROR:
      return MSG_FILE_NOT_HTTP;
    default:
      if (is_proxy_failure(code)) return MSG_PROXY_FAILED;
      if (is_connect_failure(code)) return MSG_FILE_NO_CONTACT;
      return MSG_FILE_FAILED;
  }
}

// A plain text, or a text that names the status.
struct Choice {
  std::string_view plain;
  const TextTemplate<"status">* with_status = nullptr;
};

Choice service_choice(const TransferFailure& failure, bool error_status) {
  if (failure.answer_overflowed && is_success(failure.status)) return {MSG_ANSWER_TOO_LARGE};
  if (failure.headers_overflowed) return {MSG_HEADERS_TOO_LARGE};
  if (failure.proxy_failed) return {MSG_PROXY_FAILED};
  // An error status whose body broke off still names its status; a silent peer does not.
  const bool timed_out = failure.stalled || failure.code == CURLE_OPERATION_TIMEDOUT;
  if (error_status && !timed_out) return {{}, &MSG_SERVER_ERROR_STATUS};
  return {MSG_NO_CONTACT};
}

Choice file_choice(const TransferFailure& failure, bool error_status) {
  if (failure.retries_ran_out) return {failure.proxy_failed ? MSG_PROXY_FAILED : MSG_BROKEN_OFF};
  if (failure.code == CURLE_OK)
    return failure.proxy_failed ? Choice{MSG_PROXY_FAILED} : Choice{{}, &MSG_FILE_STATUS};
  if (failure.headers_overflowed) return {MSG_HEADERS_TOO_LARGE};
  if (failure.proxy_failed) return {MSG_PROXY_FAILED};
  // The body of an error status was refused.
  if (failure.code == CURLE_WRITE_ERROR && error_status) return {{}, &MSG_FILE_STATUS};
  if (failure.code == CURLE_ABORTED_BY_CALLBACK && !failure.bytes_kept) return {MSG_FILE_SILENT};
  if (failure.code == CURLE_UNSUPPORTED_PROTOCOL) {
    // A redirect to a scheme that is not allowed, or an answer that is not HTTP at all.
    if (failure.status < 300 || failure.status > 399) return {MSG_FILE_NOT_HTTP};
    if (failure.to_plain_http) return {MSG_FILE_DOWNGRADE};
  }
  return {file_code_message(failure.code)};
}

}  // namespace

std::string transfer_failure_message(CurlCall call, const TransferFailure& failure) {
  const bool error_status = failure.status != 0 && !is_success(failure.status);
  const Choice choice = call == CurlCall::service ? service_choice(failure, error_status)
                                                  : file_choice(failure, error_status);
  if (choice.with_status) return fill(*choice.with_status, place<"status">(failure.status));
  return std::string(choice.plain);
}

}  // namespace lumikon
