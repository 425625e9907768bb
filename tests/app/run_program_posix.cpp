/*
 * Runs programs through posix_spawn, with one helper behind both the blocking run_program and the
 * StartedProgram handle. The helper filters the environment, builds the argument list, redirects
 * the standard streams and returns the child's pid, or 0 if the spawn failed. A positive pid
 * stands for a child not yet reaped by waitpid; StartedProgram sets its id to 0 after reaping,
 * which turns later wait and kill calls, the destructor's included, into no-ops.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lumikon::test {

namespace {

// Compares up to and including the '=', so "TEMP=/a" matches "TEMP=/b" but not "TEMPDIR=/b". Names
// must contain '=': without it npos + 1 wraps to 0 and the empty prefix matches every entry.
bool named_in(const std::string& entry, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (entry.rfind(name.substr(0, name.find('=') + 1), 0) == 0) return true;
  return false;
}

}  // namespace

namespace {

pid_t spawn_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                    const std::filesystem::path& out, const std::vector<std::string>& env) {
  static const std::vector<std::string> no_display = {
      "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (named_in(entry, no_display) || named_in(entry, env)) continue;
    env_strings.push_back(entry);
  }
  // Appended after the filter, so a caller can put back a display variable dropped above, such as
  // QT_QPA_PLATFORM=offscreen.
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  // Points into env_strings, which must not grow from here on: a reallocation would leave these
  // pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{exe.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open of descriptor 1: stderr then shares its file offset, and neither stream
  // overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

StartedProgram::StartedProgram(const std::filesystem::path& exe,
                               const std::vector<std::string>& args,
                               const std::filesystem::path& out,
                               const std::vector<std::string>& env)
    : id_(spawn_program(exe, args, out, env)) {}

StartedProgram::~StartedProgram() { kill(); }

std::optional<int> StartedProgram::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (id_ > 0) {
    int wstatus = 0;
    const pid_t done = waitpid(static_cast<pid_t>(id_), &wstatus, WNOHANG);
    if (done == id_) {
      id_ = 0;
      // A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137.
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    // Checked after the poll, so a zero limit still asks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void StartedProgram::kill() {
  if (id_ <= 0) return;
  ::kill(static_cast<pid_t>(id_), SIGKILL);
  // Reaps the child, which would otherwise stay a zombie.
  waitpid(static_cast<pid_t>(id_), nullptr, 0);
  id_ = 0;
}

RunResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const std::filesystem::path& out) {
  RunResult result;
  if (const pid_t pid = spawn_program(exe, args, out, {}); pid > 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  std::ifstream in(out, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

std::vector<std::string> runtime_folder_environment(const std::filesystem::path& folder) {
  return {"XDG_RUNTIME_DIR=" + folder.string()};
}

bool local_socket_visible(const std::filesystem::path& folder, const std::string& name) {
  return std::filesystem::exists(folder / name);
}

}  // namespace lumikon::test
