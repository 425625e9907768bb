#pragma once

namespace lumikon {

// The normal start: builds the window, runs the event loop until it is closed, returns 0.
int run_application(int& argc, char** argv);

}  // namespace lumikon
