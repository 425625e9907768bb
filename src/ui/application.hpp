#pragma once

#include <functional>

#include "ui/downloader_app.hpp"

class QApplication;
class QIcon;

namespace lumikon {

// The normal start: builds the window, runs the event loop until it is closed, ends with 0.
// While a window runs, a second start only brings that window to the front and ends with 0.
int run_application(int& argc, char** argv);

// The normal start with the window's options given. `shown` runs once the window is on screen
// (the test drivers play the user there). Ends the process with status 0 when the loop ends.
[[noreturn]] void run_main_window(int& argc, char** argv, DownloaderOptions options,
                                  const std::function<void(DownloaderApp&)>& shown = {});

// What the application needs before its first window: Qt's own dialog texts in Russian, and
// the product's icon for every window (the title bar, the taskbar, _NET_WM_ICON on X11).
void configure_application(QApplication& app);

// The product's icon in every size the program carries.
QIcon application_icon();

// Ends the process at once with `status`, without waiting for worker threads.
[[noreturn]] void leave_process(int status);

}  // namespace lumikon
