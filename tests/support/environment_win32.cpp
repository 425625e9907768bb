#include <cstdlib>

#include <windows.h>

#include "environment.hpp"

namespace lumikon::test {

// Windows has no setenv.
void set_env(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

void unset_env(const char* name) { _putenv_s(name, ""); }  // an empty value removes it

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace lumikon::test
