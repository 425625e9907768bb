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

std::string file_transfer_message(CURLcode code) {
  if (is_proxy_failure(code)) return std::string(MSG_PROXY_FAILED);
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return std::string(MSG_FILE_SCHEME);
    case CURLE_URL_MALFORMAT:
      return std::string(MSG_FILE_URL_MALFORMED);
    case CURLE_TOO_MANY_REDIRECTS:
      return std::string(MSG_TOO_MANY_REDIRECTS);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_ABORTED_BY_CALLBACK:
      return std::string(MSG_BROKEN_OFF);
    case CURLE_OUT_OF_MEMORY:
      return std::string(MSG_OUT_OF_MEMORY);
    case CURLE_BAD_CONTENT_ENCODING:
      return std::string(MSG_FILE_ENCODING);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_RANGE_ERROR:
      return std::string(MSG_FILE_NOT_HTTP);
    default:
      if (is_connect_failure(code)) return std::string(MSG_FILE_NO_CONTACT);
      return std::string(MSG_FILE_FAILED);
  }
}

}  // namespace lumikon
