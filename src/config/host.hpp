// What differs between the systems the program runs on, behind one declaration each.
#pragma once

#include <filesystem>
#include <string>

namespace lumikon {

// The running executable's path as the system reports it, not yet resolved; empty when the
// system cannot tell.
std::filesystem::path reported_executable_path();

// The full path in the system's own notation, for the user to read. On POSIX the name's bytes
// go as they are: the window decodes them as UTF-8 the way Qt decodes any local file name.
std::string native_path_text(std::filesystem::path path);

}  // namespace lumikon
