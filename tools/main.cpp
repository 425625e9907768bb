// lumikon-demo-service: the stand-in download service for the demo and for trying a build.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "demo_service.hpp"

namespace {

namespace fs = std::filesystem;
using lumikon::demo::DemoService;
using lumikon::demo::DemoServiceOptions;

// Goes to standard output for --help and to standard error after a usage mistake. The defaults
// named here repeat those of DemoServiceOptions and must change with them.
constexpr const char* USAGE = R"(Usage: lumikon-demo-service --files DIR --codes FILE [options]

Stand-in for the download service: trades the access codes listed in FILE for files of DIR.

  --files DIR          folder whose files the codes hand out
  --codes FILE         JSON: {"CODE": {"platform": "windows"|"mac", "file": "name"}, ...}
  --host ADDRESS       address to listen on (default 127.0.0.1: this machine only)
  --port N             port to listen on (default 0: any free port, printed at start)
  --cert FILE --key FILE
                       speak HTTPS with this PEM certificate chain and key
  --public-url URL     base of the download URLs handed out (default: the listening address)
  --rate-kib N         send each download at N KiB/s at most (default: unthrottled)
  --drop-after BYTES   drop each download's first connection after BYTES of the file, once
  --outage SECONDS     with --drop-after: that drop, the first of this run only, begins an
                       outage of SECONDS, in which every download connection drops before
                       its first byte of the file
  --note-at BYTE       log "sent: ..." the first time a download has sent the file up to BYTE
  --completions FILE   append one JSON line per accepted completion report
  --url-file FILE      write the service URL (for API_URL) to FILE once listening
)";

// A type of its own lets main() print the usage text for mistakes on the command line, but not for
// a broken codes file.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// from_chars takes no leading space or sign here and reports overflow. It stops at the first other
// character, so the end must be checked too: "80x" parses as 80 but is refused.
std::uint64_t parse_number(std::string_view option, std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size())
    throw UsageError(std::string(option) + " needs a whole number, not \"" + std::string(text) +
                     "\"");
  return value;
}

// The two paths beside the options are used by main() itself; the service does not see them.
struct CommandLine {
  DemoServiceOptions options;
  fs::path codes_file;
  fs::path url_file;
};

// Reads the options in pairs of name and value, a repeated one replacing the earlier. Checks that
// involve several options wait until the loop is done, so their order on the command line does not
// matter.
CommandLine parse(int argc, char** argv) {
  CommandLine line;
  auto& o = line.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Handled before the value check because it takes none, and it exits at once, so the required
    // options may be missing.
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      std::exit(0);
    }
    if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
    // Takes the next argument as the value whatever it looks like, even if it begins with dashes.
    const std::string value = argv[++i];
    if (arg == "--files")
      o.files_dir = value;
    else if (arg == "--codes")
      line.codes_file = value;
    else if (arg == "--host")
      o.host = value;
    else if (arg == "--port") {
      const auto port = parse_number(arg, value);
      // Checked before the cast to int, which a larger number might not fit.
      if (port > 65535) throw UsageError("--port must be at most 65535");
      o.port = static_cast<int>(port);
    } else if (arg == "--cert")
      o.cert_file = value;
    else if (arg == "--key")
      o.key_file = value;
    else if (arg == "--public-url")
      o.public_url = value;
    else if (arg == "--rate-kib")
      o.rate_bytes_per_second = parse_number(arg, value) * 1024;
    else if (arg == "--drop-after")
      o.drop_after_bytes = parse_number(arg, value);
    else if (arg == "--outage")
      o.outage = std::chrono::seconds(parse_number(arg, value));
    else if (arg == "--note-at")
      o.note_at_byte = parse_number(arg, value);
    else if (arg == "--completions")
      o.completions_file = value;
    else if (arg == "--url-file")
      line.url_file = value;
    else
      throw UsageError("unknown option " + std::string(arg));
  }
  if (o.outage.count() > 0 && o.drop_after_bytes == 0)
    throw UsageError("--outage needs --drop-after: the outage begins with that drop");
  if (o.files_dir.empty() || line.codes_file.empty())
    throw UsageError("--files and --codes are required");
  // Checked at startup, so a mistyped folder shows at once and not as a 503 at the first
  // activation.
  if (!fs::is_directory(o.files_dir)) throw UsageError(o.files_dir.string() + " is not a folder");
  return line;
}

// Written under another name and renamed, so a reader never sees half a URL.
void write_url_file(const fs::path& path, const std::string& url) {
  // Stays in the same folder, which keeps the rename within one file system.
  const fs::path partial = path.string() + ".tmp";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << url << '\n';
    // A failed write leaves the stream in error, so this one test covers both the write and the
    // flush. The block then closes the file before it is renamed, which Windows requires.
    if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  fs::rename(partial, path);
}

}  // namespace

// Returns 2 when the command line or the codes file is unusable, 1 when the service cannot start
// or its URL cannot be written, and 0 after an ordered stop.
int main(int argc, char** argv) {
  CommandLine line;
  try {
    line = parse(argc, argv);
    line.options.codes = lumikon::demo::load_access_codes(line.codes_file);
  } catch (const UsageError& e) {
    std::cerr << "lumikon-demo-service: " << e.what() << "\n\n" << USAGE;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "lumikon-demo-service: " << e.what() << '\n';
    return 2;
  }

  // Declared before the service and so destroyed after it; the log callback refers to it as long
  // as server threads run. The lock keeps lines whole, and std::endl flushes each one, so a script
  // reading the output sees it at once.
  std::mutex log_mutex;
  line.options.log = [&log_mutex](const std::string& text) {
    const std::lock_guard lock(log_mutex);
    std::cout << text << std::endl;
  };

#if !defined(_WIN32)
  // Blocked before any server thread exists, so only the sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // Threads created later inherit this mask, and sigwait needs the signals blocked in its own
  // thread as well.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
#endif

  // Both values are copied out before the move below, which empties the options. url_file lies
  // outside them and stays usable.
  const std::size_t code_count = line.options.codes.size();
  const fs::path files_dir = line.options.files_dir;
  DemoService service(std::move(line.options));
  try {
    service.start();
    // Has to follow start(), which settles the port when any free one was asked for. A reader that
    // finds the file can connect right away. If the write fails, leaving main() destroys the
    // service and so stops it.
    if (!line.url_file.empty()) write_url_file(line.url_file, service.base_url());
  } catch (const std::exception& e) {
    std::cerr << "lumikon-demo-service: " << e.what() << '\n';
    return 1;
  }
  std::cout << "Lumikon demo service at " << service.base_url() << " (" << code_count
            << " codes, files from " << files_dir.string() << ")" << std::endl;

#if !defined(_WIN32)
  int received = 0;
  // Blocks the main thread until one of the three signals arrives; which one it was makes no
  // difference.
  sigwait(&stop_signals, &received);
#else
  std::cout << "Press Enter to stop." << std::endl;
  std::string ignored;
  std::getline(std::cin, ignored);
#endif
  service.stop();
  return 0;
}
