// Throughput and memory of the verified download against curl, on one local server.
//
//   lumikon_bench --url URL --sha256 HEX --size BYTES --api API_URL [--ca FILE]
//                 [--rounds N] [--work DIR] [--label TEXT] [--source FILE]
//                 [--flush-interval BYTES] [--no-reserve]   (designs of the partial file)
//                 [--connections N]   (for one large file; 1: one connection, as before)
//                 [--any-line]   (several connections even where the answer comes at once)
//
// Each round runs, in an order that rotates from round to round:
//   verified   this program's download worker (a child process: --fetch)
//   curl       curl -s -o FILE URL
//   curl+sha   curl -s -o FILE URL && sha256sum FILE
//   disk       dd of the same bytes (--source FILE, the file nginx serves; else zeros),
//              bypassing the cache, then fdatasync: how long this disk takes to store them
//              for good, with no network
//   wire       curl -s -o /dev/null URL: the transfer alone, from the same server
//   sha256     SHA-256 alone over the same bytes, read into memory first (untimed), in the
//              download's 1 MiB blocks, with the program's own hasher
// The slowest of wire, disk and sha256 is the limit a verified download can reach: printed
// with the verified download's ratio to it.
// The previous output is deleted right before each timed run. Printed: the median wall
// time of each, the median of the per-round ratios to curl, the peak resident memory of
// each (and of this program idle) and its processor time, from wait4(). With --server-pid,
// the server's processor time during each run too, and how many cores client and server
// kept busy together: near the machine's count, the run was bound by the processor. The
// tail: from the last byte received to the "complete" event (the verified download), or the
// hashing after the transfer (curl+sha); curl's is 0 by definition.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include "common/event_queue.hpp"
#include "config/config.hpp"
#include "service/digest/sha256.hpp"
#include "service/environment.hpp"
#include "service/workers.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string url, sha256, api, ca, label = "run", source = "/dev/zero";
  std::uint64_t size = 0;
  std::int64_t flush_interval = -1;  // -1: the program's own
  int connections = 0;               // 0: the program's own
  bool any_line = false;
  bool reserve = true;
  fs::path tail_file;  // the child writes its tail here, in seconds
  pid_t server_pid = 0;
  int rounds = 5;
  fs::path work = fs::temp_directory_path() / "lumikon-bench";
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "lumikon_bench: %s\n", why);
  std::exit(2);
}

// The worker, in this process, as the window would run it; exit status 0 only for a
// "complete" event after exactly one progress event per started MiB.
int fetch(const Options& o, const fs::path& home) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  lumikon::ServiceEnvironment env;
  auto config = std::make_shared<lumikon::LoaderConfig>();
  config->API_URL = o.api;
  env.config = config;
  env.events = std::make_shared<lumikon::EventQueue>();
  env.home_dir = home;
  env.hooks.ca_file = o.ca;
  env.hooks.reserve_space = o.reserve;
  if (o.flush_interval >= 0) env.flush_interval = static_cast<std::uint64_t>(o.flush_interval);
  if (o.connections > 0) env.file_connections = static_cast<std::size_t>(o.connections);
  if (o.any_line) {
    env.segmented_min_round_trip = std::chrono::microseconds(0);
    env.segmented_probe_round_trips = 0;
  }
  std::atomic<Clock::rep> last_byte{0};
  env.hooks.observe_file = [&last_byte](lumikon::FileStep step) {
    if (step == lumikon::FileStep::last_byte) last_byte = Clock::now().time_since_epoch().count();
  };
  const nlohmann::json descriptor = {{"download_url", o.url},
                                     {"file_name", "bench.bin"},
                                     {"file_size", o.size},
                                     {"sha256", o.sha256},
                                     {"session_token", "bench"}};
  // The worker returns right after posting its outcome.
  std::atomic<Clock::rep> finished{0};
  std::thread worker([&] {
    lumikon::_download_worker(env, descriptor);
    finished = Clock::now().time_since_epoch().count();
  });
  std::uint64_t progress = 0;
  std::string outcome;
  bool done = false;
  // Drain as the window does, so queued events do not count as the download's memory; often
  // enough that waiting for the next look does not add to the measured time.
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (auto event = env.events->try_take()) {
      if (std::holds_alternative<lumikon::ProgressEvent>(*event)) {
        ++progress;
      } else {
        done = true;
        if (auto* e = std::get_if<lumikon::ErrorEvent>(&*event)) outcome = e->message;
      }
    }
  }
  worker.join();
  if (!o.tail_file.empty() && last_byte != 0) {
    if (FILE* f = std::fopen(o.tail_file.c_str(), "w")) {
      std::fprintf(f, "%.6f\n",
                   std::chrono::duration<double>(Clock::duration(finished - last_byte)).count());
      std::fclose(f);
    }
  }
  const std::uint64_t want = (o.size + 1048575) / 1048576;
  if (!outcome.empty()) std::fprintf(stderr, "download failed: %s\n", outcome.c_str());
  if (outcome.empty() && progress != want)
    std::fprintf(stderr, "progress events: %llu, want %llu\n",
                 static_cast<unsigned long long>(progress), static_cast<unsigned long long>(want));
  return outcome.empty() && progress == want ? 0 : 1;
}

// The program's SHA-256 over the first `size` bytes of `source` in memory, in 1 MiB blocks;
// writes the seconds the hashing alone took to `time_file`. Exit status 0 only when the digest
// is `expected`: the same bytes as the download's.
int hash_in_memory(const Options& o) {
  std::vector<char> bytes(o.size);
  FILE* in = std::fopen(o.source.c_str(), "rb");
  if (!in || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) {
    std::fprintf(stderr, "cannot read %zu bytes of %s\n", bytes.size(), o.source.c_str());
    if (in) std::fclose(in);
    return 1;
  }
  std::fclose(in);
  constexpr std::size_t BLOCK = 1048576;
  const auto start = Clock::now();
  lumikon::Sha256 sha;
  for (std::size_t at = 0; at < bytes.size(); at += BLOCK)
    sha.update(bytes.data() + at, std::min(BLOCK, bytes.size() - at));
  const std::string digest = sha.hex();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (FILE* f = std::fopen(o.tail_file.c_str(), "w")) {
    std::fprintf(f, "%.6f\n", seconds);
    std::fclose(f);
  }
  if (digest != o.sha256) std::fprintf(stderr, "the bytes in memory are not the file's\n");
  return digest == o.sha256 ? 0 : 1;
}

struct Result {
  double seconds = 0;
  double cpu_seconds = 0;         // user and system, of the command and what it waited for
  double server_cpu_seconds = 0;  // of --server-pid over the same time
  long max_rss_kib = 0;
  bool ok = false;
};

// User and system time a process has used so far, from /proc; 0 when it cannot be read.
double process_cpu_seconds(pid_t pid) {
  if (pid <= 0) return 0;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* after_name = read ? std::strrchr(line, ')') : nullptr;
  if (!after_name) return 0;
  // Fields from the state on: state ppid pgrp session tty tpgid flags minflt cminflt majflt
  // cmajflt utime stime.
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(after_name + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                  &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Result run(const std::vector<std::string>& argv, pid_t server_pid = 0) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double server_before = process_cpu_seconds(server_pid);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.server_cpu_seconds = process_cpu_seconds(server_pid) - server_before;
  r.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  r.max_rss_kib = usage.ru_maxrss;  // includes the descendants it waited for
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string mode = "bench";
  std::string home;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--url")
      o.url = next();
    else if (a == "--sha256")
      o.sha256 = next();
    else if (a == "--size")
      o.size = std::stoull(next());
    else if (a == "--api")
      o.api = next();
    else if (a == "--ca")
      o.ca = next();
    else if (a == "--rounds")
      o.rounds = std::stoi(next());
    else if (a == "--work")
      o.work = next();
    else if (a == "--label")
      o.label = next();
    else if (a == "--source")
      o.source = next();
    else if (a == "--server-pid")
      o.server_pid = static_cast<pid_t>(std::stol(next()));
    else if (a == "--fetch") {
      mode = "fetch";
      home = next();
    } else if (a == "--flush-interval")
      o.flush_interval = std::stoll(next());
    else if (a == "--connections")
      o.connections = std::stoi(next());
    else if (a == "--any-line")
      o.any_line = true;
    else if (a == "--no-reserve")
      o.reserve = false;
    else if (a == "--tail-file")
      o.tail_file = next();
    else if (a == "--idle")
      mode = "idle";
    else if (a == "--hash-memory")
      mode = "hash";
    else
      usage(("unknown option " + a).c_str());
  }
  if (mode == "idle") {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return 0;
  }
  if (o.url.empty() || o.sha256.empty() || o.api.empty() || o.size == 0)
    usage("--url, --sha256, --size and --api are required");
  if (mode == "fetch") return fetch(o, home);
  if (mode == "hash") return hash_in_memory(o);

  fs::create_directories(o.work);
  const fs::path home_dir = o.work / "home";
  const fs::path ours = home_dir / "Downloads" / "bench.bin";
  const fs::path theirs = o.work / "curl.bin";
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path tail_file = o.work / "tail.txt";
  std::vector<std::string> fetch_cmd = {self,
                                        "--fetch",
                                        home_dir.string(),
                                        "--url",
                                        o.url,
                                        "--sha256",
                                        o.sha256,
                                        "--size",
                                        std::to_string(o.size),
                                        "--api",
                                        o.api,
                                        "--tail-file",
                                        tail_file.string()};
  if (o.flush_interval >= 0)
    fetch_cmd.insert(fetch_cmd.end(), {"--flush-interval", std::to_string(o.flush_interval)});
  if (!o.reserve) fetch_cmd.push_back("--no-reserve");
  if (o.connections > 0)
    fetch_cmd.insert(fetch_cmd.end(), {"--connections", std::to_string(o.connections)});
  if (o.any_line) fetch_cmd.push_back("--any-line");
  std::vector<std::string> curl_cmd = {"curl", "-s", "-o", theirs.string(), o.url};
  std::vector<std::string> wire_cmd = {"curl", "-s", "-o", "/dev/null", o.url};
  std::string sh = "curl -s -o '" + theirs.string() + "' '" + o.url + "'";
  if (!o.ca.empty()) {
    fetch_cmd.insert(fetch_cmd.end(), {"--ca", o.ca});
    curl_cmd.insert(curl_cmd.begin() + 1, {"--cacert", o.ca});
    wire_cmd.insert(wire_cmd.begin() + 1, {"--cacert", o.ca});
    sh = "curl -s --cacert '" + o.ca + "' -o '" + theirs.string() + "' '" + o.url + "'";
  }
  // The hashing after the transfer is curl+sha's tail, written where the verified one's goes.
  const std::vector<std::string> curl_sha_cmd = {
      "sh", "-c",
      sh + " && s=$(date +%s%N) && sha256sum '" + theirs.string() +
          "' >/dev/null && e=$(date +%s%N) && " + "echo \"$(( (e - s) / 1000 ))e-6\" > '" +
          tail_file.string() + "'"};

  // The verified download cannot end before its bytes are on the disk; curl's need not be.
  const std::uint64_t mib = (o.size + 1048575) / 1048576;
  const std::vector<std::string> disk_cmd = {"dd",
                                             "if=" + o.source,
                                             "of=" + theirs.string(),
                                             "bs=1M",
                                             "count=" + std::to_string(mib),
                                             "oflag=direct",
                                             "conv=fdatasync",
                                             "status=none"};

  const std::vector<std::string> hash_cmd = {
      self,          "--hash-memory",   "--source", o.source, "--size", std::to_string(o.size),
      "--sha256",    o.sha256,          "--url",    o.url,    "--api",  o.api,
      "--tail-file", tail_file.string()};

  const char* names[] = {"verified", "curl", "curl+sha", "disk", "wire", "sha256"};
  const std::vector<std::string>* commands[] = {&fetch_cmd, &curl_cmd, &curl_sha_cmd,
                                                &disk_cmd,  &wire_cmd, &hash_cmd};
  constexpr int COMMANDS = 6;
  constexpr int DISK = 3, WIRE = 4, SHA = 5;
  std::map<std::string, std::vector<double>> times, cpu, server_cpu, cores, tails;
  std::map<std::string, long> peak;
  std::map<std::string, int> slowest;  // which of wire, disk and sha256 was the limit, how often
  std::vector<double> ratio_verified, ratio_sha, ratio_disk, limits, ratio_limit;

  const Result idle = run({self, "--idle"});
  for (int round = 0; round < o.rounds; ++round) {
    double t[COMMANDS] = {};
    for (int k = 0; k < COMMANDS; ++k) {
      const int which = (round + k) % COMMANDS;  // alternate the order
      std::error_code ec;
      fs::remove(ours, ec);
      fs::remove(theirs, ec);
      fs::remove(tail_file, ec);
      const Result r = run(*commands[which], o.server_pid);
      if (!r.ok) {
        std::fprintf(stderr, "%s failed in round %d\n", names[which], round + 1);
        return 1;
      }
      double tail = 0;
      if (FILE* f = std::fopen(tail_file.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &tail) != 1) tail = 0;
        std::fclose(f);
      }
      // The hashing alone, without reading the bytes into memory.
      const double seconds = which == SHA ? tail : r.seconds;
      if (which == SHA) tail = 0;
      t[which] = seconds;
      times[names[which]].push_back(seconds);
      cpu[names[which]].push_back(r.cpu_seconds);
      server_cpu[names[which]].push_back(r.server_cpu_seconds);
      cores[names[which]].push_back((r.cpu_seconds + r.server_cpu_seconds) / r.seconds);
      peak[names[which]] = std::max(peak[names[which]], r.max_rss_kib);
      tails[names[which]].push_back(tail);
    }
    ratio_verified.push_back(t[0] / t[1]);
    ratio_sha.push_back(t[2] / t[1]);
    ratio_disk.push_back(t[0] / t[3]);
    const int limit = t[WIRE] >= t[DISK] && t[WIRE] >= t[SHA] ? WIRE
                      : t[DISK] >= t[SHA]                     ? DISK
                                                              : SHA;
    ++slowest[names[limit]];
    limits.push_back(t[limit]);
    ratio_limit.push_back(t[0] / t[limit]);
    std::printf(
        "  %s round %d: verified %.3f s, curl %.3f s, curl+sha %.3f s, disk %.3f s, "
        "wire %.3f s, sha256 %.3f s\n",
        o.label.c_str(), round + 1, t[0], t[1], t[2], t[3], t[WIRE], t[SHA]);
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove(ours, ec);
  fs::remove(theirs, ec);

  const double gib = static_cast<double>(o.size) / (1 << 30);
  std::printf("%s, %.2f GiB, %d rounds\n", o.label.c_str(), gib, o.rounds);
  for (const char* n : names) {
    const double m = median(times[n]);
    std::printf("  %-9s median %7.3f s  %7.0f MiB/s  peak RSS %6.1f MiB\n", n, m,
                static_cast<double>(o.size) / m / 1048576, peak[n] / 1024.0);
  }
  std::printf("  processor time, median: client, client per GiB%s\n",
              o.server_pid ? ", server, cores busy together" : "");
  for (const char* n : names) {
    if (o.server_pid)
      std::printf("  %-9s %6.2f s  %6.2f s/GiB  %6.2f s  %4.2f of %ld\n", n, median(cpu[n]),
                  median(cpu[n]) / gib, median(server_cpu[n]), median(cores[n]),
                  sysconf(_SC_NPROCESSORS_ONLN));
    else
      std::printf("  %-9s %6.2f s  %6.2f s/GiB\n", n, median(cpu[n]), median(cpu[n]) / gib);
  }
  std::printf("  tail from the last byte, median: verified %.0f ms, curl 0 ms, curl+sha %.0f ms\n",
              median(tails["verified"]) * 1000, median(tails["curl+sha"]) * 1000);
  std::printf("  verified / curl:  median ratio %.3f\n", median(ratio_verified));
  std::printf("  curl+sha / curl:  median ratio %.3f\n", median(ratio_sha));
  std::printf("  verified / disk:  median ratio %.3f\n", median(ratio_disk));
  std::string which;
  for (const auto& [name, count] : slowest)
    which += (which.empty() ? "" : ", ") + name + " " + std::to_string(count) + "x";
  std::printf("  limit, the slowest of wire, disk and sha256: median %.3f s (%s)\n", median(limits),
              which.c_str());
  std::printf("  verified / limit: median ratio %.3f\n", median(ratio_limit));
  std::printf("  verified peak RSS above its idle figure (%.1f MiB): %.1f MiB\n",
              idle.max_rss_kib / 1024.0, (peak["verified"] - idle.max_rss_kib) / 1024.0);
  return 0;
}
