#pragma once

#include <cstdint>
#include <string>

#include "common/worker_event.hpp"

namespace lumikon {

// The members of a download descriptor that the transfer needs, each checked.
struct FileDescriptor {
  std::string download_url;
  std::string file_name;        // as sent: only its last component will be used; never holds a NUL
  std::uint64_t file_size = 0;  // at most INT64_MAX
  std::string sha256;           // trimmed and lower-cased; empty when the service gave none
};

// Reads and checks `download_url`, `file_name`, `file_size` and `sha256` before anything is
// requested, so that a faulty descriptor costs no transfer. Throws UserFacingError with a
// Russian text naming the fault.
FileDescriptor read_file_descriptor(const DownloadDescriptor& descriptor);

// `file_size` of a descriptor: a JSON integer or a text of decimal digits, 0 to INT64_MAX.
std::int64_t descriptor_file_size(const DownloadDescriptor& descriptor);

// `session_token` turned into text. Read only once the file has been saved: a descriptor
// without one still delivers the verified file.
std::string descriptor_session_token(const DownloadDescriptor& descriptor);

}  // namespace lumikon
