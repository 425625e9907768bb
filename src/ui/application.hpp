#pragma once

class QApplication;

namespace lumikon {

// The normal start: builds the window, runs the event loop until it is closed, ends with 0.
int run_application(int& argc, char** argv);

// What the application needs before its first window: Qt's own dialog texts in Russian.
// Shared with the test drivers, so they run the program's set-up as it is.
void configure_application(QApplication& app);

// Ends the process at once with `status`, without waiting for worker threads; never returns.
[[noreturn]] void leave_process(int status);

}  // namespace lumikon
