#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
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

// A program started the same way without waiting, with `env` ("NAME=value" each) in place of
// any inherited variable of the same name; ended at once (as by a crash) when dropped, unless
// it has ended by itself.
class StartedProgram {
 public:
  StartedProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                 const std::filesystem::path& out, const std::vector<std::string>& env = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool started() const { return id_ > 0; }
  long id() const { return id_; }  // the process id
  // The exit status once it has ended within `limit`; nothing while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Ends it at once, as a crash would.
  void kill();

 private:
  long id_ = 0;
  void* handle_ = nullptr;  // Windows: the process handle
};

// The variables that make `folder` a started program's per-user runtime folder, where the
// one-window lock lives: XDG_RUNTIME_DIR, or on Windows TEMP and TMP.
std::vector<std::string> runtime_folder_environment(const std::filesystem::path& folder);

// True once a local socket named `name` is there to be asked in `folder`. A named pipe on
// Windows lives apart from any folder: true there.
bool local_socket_visible(const std::filesystem::path& folder, const std::string& name);

}  // namespace lumikon::test
