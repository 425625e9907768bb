// The program's normal start with a scripted user, for the exit test: types a code, presses
// Continue, and closes the window as soon as the status line starts with the given text (by
// default, once the first block has arrived). Prints "closing <steady clock, ns>" right
// before closing.
//   exit_driver <API_URL> <home directory> [status prefix]
#include <chrono>
#include <cstdio>

#include <curl/curl.h>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ui/application.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  lumikon::DownloaderOptions options;
  options.config = lumikon::LoaderConfig{argv[1], "", "windows"};
  options.service.home_dir = argv[2];
  lumikon::run_main_window(argc, argv, std::move(options), [](lumikon::DownloaderApp& window) {
    // Qt's own reading of the arguments: Windows hands argv over in its ANSI code page,
    // which has no room for Cyrillic.
    const QStringList args = QCoreApplication::arguments();
    const QString wait_for = args.size() == 4 ? args[3] : QStringLiteral("Скачано");
    window.findChild<QLineEdit*>(QStringLiteral("code_entry"))->setText(QStringLiteral("ABCDE"));
    window.findChild<QPushButton*>(QStringLiteral("activate_button"))->click();
    auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
    auto* watch = new QTimer(&window);
    QObject::connect(watch, &QTimer::timeout, &window, [&window, status, watch, wait_for] {
      if (!status->text().startsWith(wait_for)) return;
      watch->stop();
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::printf("closing %lld\n", static_cast<long long>(std::chrono::nanoseconds(now).count()));
      std::fflush(stdout);
      window.close();
    });
    watch->start(5);
    // Should anything go wrong (a dialog instead of a download), end rather than hang.
    QTimer::singleShot(std::chrono::seconds(20), [] { lumikon::leave_process(3); });
  });
}
