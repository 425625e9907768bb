/*
 * Runs programs through CreateProcessW, with launch behind both the blocking run_program and the
 * StartedProgram handle. Arguments and variables arrive as UTF-8 and are widened, arguments are
 * quoted into one command line, and extra variables are merged into a copy of this process's
 * environment. A successful launch hands its caller a process handle to close; StartedProgram does
 * so in wait or kill and then clears both fields, so the destructor finds nothing left to end.
 */
#include "run_program.hpp"

#include <cwchar>
#include <cwctype>
#include <fstream>
#include <sstream>

#include <windows.h>

namespace lumikon::test {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quotes around it,
// backslashes doubled only where a quote follows them.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    // Held back until the next character shows whether they must be doubled.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: the text a\"b has one, so three are written and
    // then the quote, which reads back as one backslash and a literal quote. Before other
    // characters the count is unchanged.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

std::wstring wide(const std::string& utf8) {
  // Goes through char8_t so that path decodes the bytes as UTF-8; a plain char string would be
  // read in the system's code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

// The environment block of this process with `env` ("NAME=value" each) in place of any
// variable of the same name (names compared without regard to case, as Windows does).
std::wstring environment_with(const std::vector<std::string>& env) {
  std::vector<std::wstring> replaced;
  for (const std::string& entry : env) replaced.push_back(wide(entry));
  const auto name_of = [](const std::wstring& entry) {
    // The search starts at 1 because Windows keeps per-drive entries such as "=C:=C:\dir", whose
    // names begin with '='; this one yields "=C:".
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  };
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings ended by an empty one, so each step skips the
  // text and its terminator.
  for (const wchar_t* e = strings; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry(e);
    bool overridden = false;
    for (const std::wstring& r : replaced) overridden = overridden || name_of(r) == name_of(entry);
    if (!overridden) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(strings);
  for (const std::wstring& r : replaced) block += r + L'\0';
  return block + L'\0';
}

// When ok is true, the receiver owns process.hProcess and must close it; the thread handle is
// already closed.
struct Launched {
  PROCESS_INFORMATION process{};
  bool ok = false;
};

Launched launch(const std::filesystem::path& exe, const std::vector<std::string>& args,
                const std::filesystem::path& out, const std::vector<std::string>& env) {
  // Kept in a modifiable string because CreateProcessW may write into the command line buffer.
  std::wstring command = quoted(exe.wstring());
  for (const auto& arg : args) command += L" " + quoted(wide(arg));

  // TRUE makes the file handles inheritable; the child could not use them as its standard streams
  // otherwise.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Launched launched;
  if (output != INVALID_HANDLE_VALUE && input != INVALID_HANDLE_VALUE) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    // Passed only if env has entries; with none, a null pointer lets the child inherit this
    // process's environment unchanged.
    std::wstring environment = environment_with(env);
    // No display variables to drop: a Windows program finds its desktop on its own.
    launched.ok = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                 env.empty() ? nullptr : environment.data(), nullptr, &startup,
                                 &launched.process) != 0;
    if (launched.ok) CloseHandle(launched.process.hThread);
  }
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  return launched;
}

}  // namespace

StartedProgram::StartedProgram(const std::filesystem::path& exe,
                               const std::vector<std::string>& args,
                               const std::filesystem::path& out,
                               const std::vector<std::string>& env) {
  const Launched launched = launch(exe, args, out, env);
  if (launched.ok) {
    id_ = static_cast<long>(launched.process.dwProcessId);
    handle_ = launched.process.hProcess;
  }
}

StartedProgram::~StartedProgram() { kill(); }

std::optional<int> StartedProgram::wait(std::chrono::milliseconds limit) {
  if (handle_ == nullptr) return std::nullopt;
  // On a timeout the handle stays open, so wait can be called again and kill still works.
  if (WaitForSingleObject(handle_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(handle_, &code);
  CloseHandle(handle_);
  handle_ = nullptr;
  id_ = 0;
  return static_cast<int>(code);
}

void StartedProgram::kill() {
  if (handle_ == nullptr) return;
  // 128 + 9, the status a POSIX shell gives a program ended by SIGKILL.
  TerminateProcess(handle_, 137);
  // TerminateProcess only requests the end and returns, so wait until the process is really gone.
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  handle_ = nullptr;
  id_ = 0;
}

RunResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const std::filesystem::path& out) {
  RunResult result;
  const Launched launched = launch(exe, args, out, {});
  if (launched.ok) {
    WaitForSingleObject(launched.process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(launched.process.hProcess, &code))
      result.status = static_cast<int>(code);
    CloseHandle(launched.process.hProcess);
  }
  std::ifstream in(out, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

std::vector<std::string> runtime_folder_environment(const std::filesystem::path& folder) {
  // u8string gives UTF-8, the form wide decodes when the environment block is built.
  const std::u8string path = folder.u8string();
  const std::string text(path.begin(), path.end());
  return {"TEMP=" + text, "TMP=" + text};
}

bool local_socket_visible(const std::filesystem::path&, const std::string&) { return true; }

}  // namespace lumikon::test
