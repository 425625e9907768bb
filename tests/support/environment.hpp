#pragma once

#include <deque>
#include <optional>
#include <string>

namespace lumikon::test {

// Sets or removes an environment variable of this process.
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// True inside Wine, whose files live on the host's file system: a name there holds at most
// 255 UTF-8 bytes, where NTFS holds 255 UTF-16 units.
bool under_wine();

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every proxy variable unset for one scope, whatever the machine that runs the tests has.
class NoProxyVariables {
 public:
  static constexpr const char* NAMES[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                          "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
  NoProxyVariables();

 private:
  std::deque<ScopedEnv> saved_;  // never moved
};

}  // namespace lumikon::test
