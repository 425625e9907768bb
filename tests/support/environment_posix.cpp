#include <cstdlib>

#include "environment.hpp"

namespace lumikon::test {

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unset_env(const char* name) { ::unsetenv(name); }

bool under_wine() { return false; }

}  // namespace lumikon::test
