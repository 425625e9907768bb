// The desktop's proxy lookup in a process of its own: whatever the helper does (crashes,
// hangs, floods, prints garbage, takes memory), the answer is either its entries within the
// caps or none, and the helper is killed and reaped within its time.
#include "service/proxy/proxy_helper.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.hpp"

namespace lumikon {
namespace {

using namespace std::chrono_literals;
using test::Sandbox;

// A stand-in for the helper: a script that first writes its PID (the process the caller
// started: `exec` keeps it) to pid.txt beside itself.
std::filesystem::path stand_in(const Sandbox& box, const std::string& body) {
  const std::filesystem::path script = box.root() / "helper.sh";
  std::ofstream(script) << "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid.txt\"\n" << body << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

bool reaped(const Sandbox& box) {
  std::ifstream file(box.root() / "pid.txt");
  pid_t pid = 0;
  if (!(file >> pid) || pid <= 0) return true;  // never started
  return kill(pid, 0) != 0 && errno == ESRCH;   // a zombie would still answer
}

TEST(ProxyHelper, EachFaultIsNoAnswerAndTheHelperIsReaped) {
  struct Case {
    const char* what;
    std::string body;
    const char* failure;  // part of the words for the support log
  };
  const Case cases[] = {
      {"crashes", "kill -SEGV $$", "killed by signal 11"},
      {"exits with a failure", "echo direct://; exit 3", "exit status 3"},
      {"hangs without a word", "exec sleep 30", "no answer within 700 ms"},
      {"answers, then never exits", "echo direct://; exec sleep 30 >&-", "no answer within 700 ms"},
      {"closes its output and hangs", "exec sleep 30 >&-", "no answer within 700 ms"},
      {"floods its output", "exec yes http://127.0.0.1:3128", "passed 65536 bytes"},
      {"a last line without its end", "printf direct://", "last line is not ended"},
      {"a NUL byte", "printf 'http://a:1\\000\\n'", "control character"},
      {"an empty line", "printf 'direct://\\n\\nhttp://a:1\\n'", "empty line"},
      {"not UTF-8", "printf 'http://\\377:1\\n'", "not UTF-8"},
      {"takes memory without end",
       "exec python3 -c 'import time\nb = bytearray(300 << 20)\nfor i in range(0, len(b), 4096): "
       "b[i] = 1\ntime.sleep(30)'",
       "memory passed"},
  };
  ProxyHelperCaps caps;
  caps.time = 700ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const auto started = std::chrono::steady_clock::now();
    const ProxyHelperAnswer answer =
        run_proxy_helper(stand_in(box, c.body), "https://a.test/", caps);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(answer.answered);
    EXPECT_TRUE(answer.entries.empty());
    EXPECT_NE(answer.failure.find(c.failure), std::string::npos) << answer.failure;
    EXPECT_TRUE(reaped(box));
  }
}

TEST(ProxyHelper, TheAddressSpaceCapHoldsInTheHelper) {
  Sandbox box;
  ProxyHelperCaps caps;
  caps.address_space = 128ull << 20;
  const ProxyHelperAnswer answer = run_proxy_helper(
      stand_in(box, "exec python3 -c 'b = bytearray(300 << 20); print(\"direct://\")'"),
      "https://a.test/", caps);
  EXPECT_FALSE(answer.answered);
  EXPECT_NE(answer.failure.find("exit status 1"), std::string::npos) << answer.failure;
}

TEST(ProxyHelper, AnswersWithinTheCapsAreRead) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> entries;
  };
  std::vector<std::string> first_32;
  for (int i = 0; i < 32; ++i) first_32.push_back("http://10.0.0." + std::to_string(i) + ":3128");
  const Case cases[] = {
      {"a list", "printf 'http://a.test:3128\\ndirect://\\n'", {"http://a.test:3128", "direct://"}},
      {"nothing at all", "true", {}},
      {"40 entries: the first 32",
       "i=0; while [ $i -lt 40 ]; do echo http://10.0.0.$i:3128; i=$((i+1)); done", first_32},
      {"the URL is its one argument, as given",
       "echo \"http://$1\"",
       {"http://https://a.test/ x;$(y)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const ProxyHelperAnswer answer =
        run_proxy_helper(stand_in(box, c.body), "https://a.test/ x;$(y)");
    EXPECT_TRUE(answer.answered) << answer.failure;
    EXPECT_EQ(answer.entries, c.entries);
    EXPECT_TRUE(reaped(box));
  }
}

// Until its exec the child is a copy of the caller: the caller's memory, however large, is
// not counted against the helper.
TEST(ProxyHelper, TheCallersMemoryIsNotTheHelpers) {
  std::vector<char> held(64u << 20);
  for (std::size_t i = 0; i < held.size(); i += 4096) held[i] = 1;
  Sandbox box;
  ProxyHelperCaps caps;
  caps.resident = 32u << 20;
  const ProxyHelperAnswer answer =
      run_proxy_helper(stand_in(box, "echo direct://"), "https://a.test/", caps);
  EXPECT_TRUE(answer.answered) << answer.failure;
  EXPECT_EQ(answer.entries, std::vector<std::string>{"direct://"});
  EXPECT_EQ(held[4096], 1);
}

TEST(ProxyHelper, AMissingHelperIsNoAnswer) {
  Sandbox box;
  for (const std::filesystem::path& helper : {std::filesystem::path(), box.root() / "none"}) {
    const ProxyHelperAnswer answer = run_proxy_helper(helper, "https://a.test/");
    EXPECT_FALSE(answer.answered);
    EXPECT_FALSE(answer.failure.empty());
  }
}

// The caps, as this program's limits name them: a change is a decision, not an accident.
TEST(ProxyHelper, TheCapsAreTheChosenOnes) {
  EXPECT_EQ(SYSTEM_PROXY_SCRIPT_TIMEOUT, 10s);
  EXPECT_EQ(PROXY_HELPER_RESIDENT, 256u * 1024 * 1024);
  EXPECT_EQ(PROXY_HELPER_ADDRESS_SPACE, 8ull * 1024 * 1024 * 1024);
  EXPECT_EQ(MAX_PROXY_ANSWER_BYTES, 64u * 1024);
  EXPECT_EQ(MAX_PROXY_ENTRIES, 32u);
  const ProxyHelperCaps caps;
  EXPECT_EQ(caps.time, 10s);
  EXPECT_EQ(caps.resident, 256u * 1024 * 1024);
  EXPECT_EQ(caps.answer_bytes, 64u * 1024);
  EXPECT_EQ(caps.entries, 32u);
}

}  // namespace
}  // namespace lumikon
