#include "ui/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QTranslator>

#include "service/files/partial/kept_partials.hpp"
#include "ui/desktop/single_instance.hpp"
#include "ui/downloader_app.hpp"

namespace lumikon {
namespace {

// Runs the event loop until the window is closed. `instance`, when given, brings the window to
// the front whenever a later start asks.
void run_window(QApplication& app, DownloaderOptions options,
                const std::function<void(DownloaderApp&)>& shown, SingleInstance* instance) {
  DownloaderApp window(std::move(options));
  if (instance)
    QObject::connect(instance, &SingleInstance::show_requested, &window,
                     [&window] { show_in_front(window); });
  window.show();
  if (shown) shown(window);
  app.exec();
}

}  // namespace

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
    run_window(app, std::move(options), shown, nullptr);
  }
  // The window and the application are gone; a worker may still be running.
  leave_process(0);
}

int run_application(int& argc, char** argv) {
  {
    QApplication app(argc, argv);
    configure_application(app);
    // After the self-check (main runs it first) and before the window exists.
    SingleInstance instance(SingleInstance::default_folder());
    // Otherwise another start has the window and has been asked to show it.
    if (instance.claim() != SingleInstance::Claim::other_running) {
      // Partial files that no download took over in time, and their records, go first.
      forget_stale_partials(ServiceEnvironment{});
      run_window(app, DownloaderOptions{}, {}, &instance);
    }
  }
  // The lock is given back; a worker may still be running.
  leave_process(0);
}

}  // namespace lumikon
