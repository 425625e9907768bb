#include "service/http/curl_errors.hpp"

#include <string>

#include <gtest/gtest.h>

namespace lumikon {
namespace {

TransferFailure seen(CURLcode code, long status = 0) {
  TransferFailure failure;
  failure.code = code;
  failure.status = status;
  return failure;
}

// What the customer reads depends on more than libcurl's code; each row is one of the facts
// that changes the sentence.
TEST(TransferFailureMessage, TellsWhatTheCustomerCanDoAboutIt) {
  struct Case {
    const char* what;
    CurlCall call;
    TransferFailure failure;
    std::string message;
  };
  TransferFailure stalled_error = seen(CURLE_ABORTED_BY_CALLBACK, 502);
  stalled_error.stalled = true;
  TransferFailure too_large = seen(CURLE_WRITE_ERROR, 200);
  too_large.answer_overflowed = true;
  TransferFailure too_large_error = seen(CURLE_WRITE_ERROR, 500);
  too_large_error.answer_overflowed = true;
  TransferFailure proxy_refused = seen(CURLE_OK, 407);
  proxy_refused.proxy_failed = true;
  TransferFailure long_headers = seen(CURLE_WRITE_ERROR, 500);
  long_headers.headers_overflowed = true;
  TransferFailure ran_out = seen(CURLE_COULDNT_CONNECT);
  ran_out.retries_ran_out = true;
  TransferFailure ran_out_at_proxy = ran_out;
  ran_out_at_proxy.proxy_failed = true;
  TransferFailure stall_after_bytes = seen(CURLE_ABORTED_BY_CALLBACK, 200);
  stall_after_bytes.bytes_kept = true;
  TransferFailure downgrade = seen(CURLE_UNSUPPORTED_PROTOCOL, 302);
  downgrade.to_plain_http = true;

  const Case cases[] = {
      {"a service's error status, its body broken off", CurlCall::service,
       seen(CURLE_PARTIAL_FILE, 502), "Ошибка сервера: 502"},
      {"a service that fell silent after its status", CurlCall::service, stalled_error,
       "Не удалось связаться с сервисом загрузки"},
      {"a service that timed out after its status", CurlCall::service,
       seen(CURLE_OPERATION_TIMEDOUT, 503), "Не удалось связаться с сервисом загрузки"},
      {"a service never reached", CurlCall::service, seen(CURLE_COULDNT_CONNECT),
       "Не удалось связаться с сервисом загрузки"},
      {"a service's answer too large", CurlCall::service, too_large,
       "Ответ сервиса загрузки слишком велик"},
      {"a service's error body too large", CurlCall::service, too_large_error,
       "Ошибка сервера: 500"},
      {"a service's headers too long", CurlCall::service, long_headers,
       "Сервер прислал слишком длинные заголовки ответа"},
      {"a file's error status", CurlCall::file, seen(CURLE_OK, 404),
       "Сервер не отдал файл: код ответа 404"},
      {"a file's error body refused", CurlCall::file, seen(CURLE_WRITE_ERROR, 500),
       "Сервер не отдал файл: код ответа 500"},
      {"a file refused by the proxy", CurlCall::file, proxy_refused,
       "Не удалось связаться с сервером через прокси-сервер. Проверьте настройки прокси"},
      {"a file's headers too long", CurlCall::file, long_headers,
       "Сервер прислал слишком длинные заголовки ответа"},
      {"a file's breaks outlasting the patience", CurlCall::file, ran_out,
       "Загрузка оборвалась. Введите код и попробуйте ещё раз"},
      {"a file's breaks at the proxy", CurlCall::file, ran_out_at_proxy,
       "Не удалось связаться с сервером через прокси-сервер. Проверьте настройки прокси"},
      {"a file server silent from the start", CurlCall::file, seen(CURLE_ABORTED_BY_CALLBACK, 200),
       "Сервер, с которого скачивается файл, не отвечает"},
      {"a file server silent after bytes", CurlCall::file, stall_after_bytes,
       "Загрузка оборвалась. Введите код и попробуйте ещё раз"},
      {"an answer that is not HTTP", CurlCall::file, seen(CURLE_UNSUPPORTED_PROTOCOL),
       "Сервер, с которого скачивается файл, ответил не по протоколу HTTP"},
      {"a redirect from https to http", CurlCall::file, downgrade,
       "Сервер перенаправил загрузку с защищённого соединения на незащищённое"},
      {"a redirect to another scheme", CurlCall::file, seen(CURLE_UNSUPPORTED_PROTOCOL, 302),
       "Адрес файла не поддерживается: разрешены только http и https"},
      {"a file server never reached", CurlCall::file, seen(CURLE_COULDNT_RESOLVE_HOST),
       "Не удалось связаться с сервером, с которого скачивается файл"},
      {"a proxy never reached", CurlCall::file, seen(CURLE_COULDNT_RESOLVE_PROXY),
       "Не удалось связаться с сервером через прокси-сервер. Проверьте настройки прокси"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(transfer_failure_message(c.call, c.failure), c.message) << c.what;
}

}  // namespace
}  // namespace lumikon
