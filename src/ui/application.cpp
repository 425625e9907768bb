#include "ui/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QTranslator>

#include "ui/downloader_app.hpp"

namespace lumikon {

void configure_application(QApplication& app) {
  // Compiled in and always loaded: the interface is Russian whatever the system's language.
  auto* translator = new QTranslator(&app);
  if (translator->load(QStringLiteral(":/i18n/qtbase_ru.qm"))) app.installTranslator(translator);
}

void leave_process(int status) {
  // A detached worker may be inside libcurl or OpenSSL right now. exit() would run the atexit
  // handlers (OpenSSL frees its global state there) and the static destructors under its feet;
  // _Exit ends the process without touching either. The program writes no buffered output, and
  // the flush below is for anything a library may have printed.
  std::fflush(nullptr);
  std::_Exit(status);
}

void run_main_window(int& argc, char** argv, DownloaderOptions options,
                     const std::function<void(DownloaderApp&)>& shown) {
  {
    QApplication app(argc, argv);
    configure_application(app);
    DownloaderApp window(std::move(options));
    window.show();
    if (shown) shown(window);
    app.exec();
  }
  // The window and the application are gone; a worker may still be running.
  leave_process(0);
}

int run_application(int& argc, char** argv) { run_main_window(argc, argv, DownloaderOptions{}); }

}  // namespace lumikon
