#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "service/environment.hpp"

namespace lumikon {

// The origin of a download for the system's records: scheme, host and port of `url`
// ("https://files.example:8443/"), never its path, query, fragment or login, which may carry
// the ticket. Empty when libcurl cannot read `url`.
std::string download_origin(std::string_view url);

// Marks `file`, verified and under its final name, as downloaded from `origin`, as the
// system's browsers do: Windows hands it to the attachment services (the antivirus scans it,
// the Zone.Identifier stream records the internet zone; without the services the stream is
// written here), macOS sets the quarantine properties, Linux the user.xdg.origin.url
// attribute. A file system that cannot hold the mark is no failure. Throws UserFacingError when
// the system's protection blocked or removed the file: the download is not complete then.
// One file per system (download_mark_*.cpp); called on the download worker's thread.
void mark_as_downloaded(const ServiceEnvironment& env, const std::filesystem::path& file,
                        const std::string& origin);

}  // namespace lumikon
