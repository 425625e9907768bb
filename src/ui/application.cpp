#include "ui/application.hpp"

#include <QApplication>

namespace lumikon {

// Placeholder until the main window lands: starts and leaves the event loop at once.
int run_application(int& argc, char** argv) {
  QApplication app(argc, argv);
  return 0;
}

}  // namespace lumikon
