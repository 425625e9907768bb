#include <csignal>
#include <cstring>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include "ui/application.hpp"
#include "ui/desktop/single_instance.hpp"

int main(int argc, char** argv) {
  // A later start of the one-window tests, in a process of its own as a real one is: it claims
  // the window in the given folder and exits with the claim's value.
  if (argc == 3 && std::strcmp(argv[1], "--claim-one-window") == 0) {
    QCoreApplication app(argc, argv);
    lumikon::SingleInstance later(QCoreApplication::arguments().at(2));
    return static_cast<int>(later.claim());
  }
  testing::InitGoogleTest(&argc, argv);
  // Test discovery only lists names and needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // As the program does: once, before any worker thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);
#ifdef SIGPIPE  // Windows has no such signal
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // The tests draw offscreen. Wine drops the host's QT_* variables on their way to a Windows
  // program, so a run under it would otherwise get the system's own platform without a display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // There the offscreen platform reads its fonts from a folder: the system's own.
  if (const QString windows = qEnvironmentVariable("WINDIR");
      !windows.isEmpty() && !qEnvironmentVariableIsSet("QT_QPA_FONTDIR"))
    qputenv("QT_QPA_FONTDIR", QDir(windows).filePath(QStringLiteral("Fonts")).toLocal8Bit());
  QApplication app(argc, argv);
  lumikon::configure_application(app);
  return RUN_ALL_TESTS();
}
