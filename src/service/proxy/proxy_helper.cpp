#include "service/proxy/proxy_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/decimal.hpp"
#include "config/config.hpp"
#include "config/utf8.hpp"

extern char** environ;

namespace lumikon {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// `fd` moved above the standard streams (a program started without them gets its pipes as
// 0, 1 or 2, which the child's dup2 would overwrite); close-on-exec either way.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// The child's side of the fork: only calls that are safe between fork and exec in a process
// with other threads. `exec_report` closes at exec (close-on-exec); before that, a failure
// writes its errno there.
[[noreturn]] void become_helper(const char* path, char* const argv[], int output, int null,
                                int exec_report, std::uint64_t address_space) {
  const auto fail = [exec_report] {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(exec_report, &error, sizeof error);
    _exit(127);
  };
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A group of its own, led by it: libproxy starts programs of its own (pxgsettings), and
  // they go with it.
  setpgid(0, 0);
  signal(SIGPIPE, SIG_DFL);
  if (dup2(null, 0) < 0 || dup2(output, 1) < 0 || dup2(null, 2) < 0) fail();
  // Nothing of the downloader's (sockets, the partial file) is the helper's to see; the
  // report closes at exec.
  close_range(3, static_cast<unsigned>(exec_report) - 1, 0);
  close_range(static_cast<unsigned>(exec_report) + 1, ~0u, 0);
  const rlimit memory{static_cast<rlim_t>(address_space), static_cast<rlim_t>(address_space)};
  const rlimit no_core{0, 0};  // a crash leaves no dump of the desktop's settings behind
  if (setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0) fail();
  execve(path, argv, environ);
  fail();
  _exit(127);
}

// Resident bytes of `pid`; 0 when they cannot be read (it has just gone).
std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream statm("/proc/" + decimal(pid) + "/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::string exit_words(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + decimal(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + decimal(WEXITSTATUS(status));
  return "status " + decimal(status);
}

// The entries of a whole answer, or why it is garbage.
ProxyHelperAnswer read_answer(std::string_view text, std::size_t max_entries) {
  ProxyHelperAnswer answer;
  if (!text.empty() && text.back() != '\n') {
    answer.failure = "the answer's last line is not ended";
    return answer;
  }
  if (!is_valid_utf8(text)) {
    answer.failure = "the answer is not UTF-8";
    return answer;
  }
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    for (const char c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        answer.failure = "the answer holds a control character";
        return answer;
      }
    if (line.empty()) {
      answer.failure = "the answer holds an empty line";
      return answer;
    }
    if (answer.entries.size() < max_entries) answer.entries.emplace_back(line);
  }
  answer.answered = true;
  return answer;
}

}  // namespace

std::filesystem::path proxy_helper_path() {
  const std::filesystem::path dir = program_dir();
  if (dir.empty()) return {};
  std::error_code ec;
  for (const std::filesystem::path& candidate :
       {dir / PROXY_HELPER_NAME,
        dir.parent_path() / "libexec" / "lumikon-downloader" / PROXY_HELPER_NAME})
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  return {};
}

ProxyHelperAnswer run_proxy_helper(const std::filesystem::path& helper, const std::string& url,
                                   const ProxyHelperCaps& caps) {
  ProxyHelperAnswer failed;
  if (helper.empty()) {
    failed.failure = std::string("the proxy helper ") + PROXY_HELPER_NAME + " is missing";
    return failed;
  }
  const auto until = Clock::now() + caps.time;
  int ends[2], report[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    failed.failure = "no pipe for the proxy helper: " + std::system_category().message(errno);
    return failed;
  }
  Fd read_end(above_stdio(ends[0])), write_end(above_stdio(ends[1]));
  if (pipe2(report, O_CLOEXEC) != 0) {
    failed.failure = "no pipe for the proxy helper: " + std::system_category().message(errno);
    return failed;
  }
  Fd report_read(above_stdio(report[0])), report_write(above_stdio(report[1]));
  Fd null(above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  // Everything the child needs is made before the fork: it must not allocate.
  const std::string path = helper.string();
  std::string argument = url;
  char* const argv[] = {const_cast<char*>(path.c_str()), argument.data(), nullptr};
  if (null.fd < 0 || read_end.fd < 0 || write_end.fd < 0 || report_read.fd < 0 ||
      report_write.fd < 0) {
    failed.failure = "no pipe or /dev/null for the proxy helper";
    return failed;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    failed.failure =
        "the proxy helper could not be started: " + std::system_category().message(errno);
    return failed;
  }
  if (pid == 0)
    become_helper(path.c_str(), argv, write_end.fd, null.fd, report_write.fd, caps.address_space);
  ::close(write_end.fd);
  write_end.fd = -1;
  ::close(report_write.fd);
  report_write.fd = -1;
  // Until the exec the child is a copy of this process, whose memory is not the helper's.
  int exec_error = 0;
  ssize_t reported;
  while ((reported = ::read(report_read.fd, &exec_error, sizeof exec_error)) < 0 &&
         errno == EINTR) {
  }
  if (reported > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    failed.failure = "the proxy helper could not be started: " +
                     std::system_category().message(reported == sizeof exec_error ? exec_error : 0);
    return failed;
  }

  std::string output;
  std::string failure;
  bool ended = false;  // the helper closed its output
  int status = 0;
  char buffer[4096];
  while (failure.empty()) {
    const auto now = Clock::now();
    if (now >= until) {
      failure = "no answer within " + decimal(caps.time.count()) + " ms";
      break;
    }
    if (const std::uint64_t resident = resident_bytes(pid); resident > caps.resident) {
      failure = "its memory passed " + decimal(caps.resident) + " bytes";
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    const int wait = static_cast<int>(std::min(left, PROXY_HELPER_WATCH).count()) + 1;
    if (ended) {
      // Ended, but not reaped yet: while it is a zombie its PID still names its group.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      continue;
    }
    pollfd ready{read_end.fd, POLLIN, 0};
    const int polled = poll(&ready, 1, wait);
    if (polled < 0 && errno != EINTR) {
      failure = "its output could not be read";
    } else if (polled > 0) {
      const ssize_t got = ::read(read_end.fd, buffer, sizeof buffer);
      if (got > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
        if (output.size() > caps.answer_bytes)
          failure = "its answer passed " + decimal(caps.answer_bytes) + " bytes";
      } else if (got == 0) {
        ended = true;
      } else if (errno != EINTR && errno != EAGAIN) {
        failure = "its output could not be read";
      }
    }
  }
  // Whatever it started goes too; the group is named by the helper's PID.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!failure.empty()) {
    failed.failure = "the proxy helper was stopped: " + failure;
    return failed;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failed.failure = "the proxy helper failed: " + exit_words(status);
    return failed;
  }
  ProxyHelperAnswer answer = read_answer(output, caps.entries);
  if (!answer.answered) failed.failure = "the proxy helper's answer is garbage: " + answer.failure;
  return answer.answered ? answer : failed;
}

}  // namespace lumikon
