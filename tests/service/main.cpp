#include <csignal>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "service/proxy/proxy_budget.hpp"

namespace {

// Each test starts with no proxy marked unreachable: a port one test found dead may be a
// later test's live proxy.
class FreshProxyMarks : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { lumikon::forget_unreachable_proxies(); }
};

}  // namespace

int main(int argc, char** argv) {
  // As the program does: libcurl is set up once, before any worker thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);
#ifndef _WIN32  // Windows has neither signal: a failed write and a closed socket just return
  // A file-size limit must turn into a failed write, not kill the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProxyMarks);
  const int result = RUN_ALL_TESTS();
  curl_global_cleanup();
  return result;
}
