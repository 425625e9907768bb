#include <curl/curl.h>

#include "app/self_check.hpp"
#include "ui/application.hpp"

int main(int argc, char** argv) {
  // Before any Qt object exists: the self-check needs no display and prints nothing.
  if (const auto status = lumikon::self_test_exit_status(argc, argv)) return *status;

  // Once, before any worker thread can start a transfer.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return lumikon::run_application(argc, argv);
}
