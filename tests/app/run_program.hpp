#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumikon::test {

struct RunResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Starts `exe` with `args`, no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM left
// out of its environment) and nothing on its input, its output into `out`, and waits for it
// (run_program_posix.cpp, run_program_win32.cpp).
RunResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const std::filesystem::path& out);

#ifndef _WIN32
// Starts it the same way without waiting, with `env` ("NAME=value" each) in place of any
// inherited variable of the same name. The PID, or 0 when it could not start.
int spawn_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                  const std::filesystem::path& out, const std::vector<std::string>& env = {});
#endif

}  // namespace lumikon::test
