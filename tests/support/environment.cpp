#include "environment.hpp"

#include <cstdlib>

namespace lumikon::test {

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    set_env(name_, *old_);
  else
    unset_env(name_);
}

NoProxyVariables::NoProxyVariables() {
  for (const char* name : NAMES) saved_.emplace_back(name, "");
  for (const char* name : NAMES) unset_env(name);
}

}  // namespace lumikon::test
