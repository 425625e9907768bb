#include <csignal>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <QApplication>

#include "ui/application.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Test discovery only lists names and needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // As the program does: once, before any worker thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);
#ifdef SIGPIPE  // Windows has no such signal
  std::signal(SIGPIPE, SIG_IGN);
#endif
  QApplication app(argc, argv);
  lumikon::configure_application(app);
  return RUN_ALL_TESTS();
}
