// Any bytes as loader_config.json: loading never fails, never throws, and yields trimmed,
// well-formed settings.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config.hpp"
#include "config/utf8.hpp"

namespace {

bool trimmed(const std::string& value) { return lumikon::trim_unicode(value) == value; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An in-memory file, read through the same path as a real one.
  static const int fd = memfd_create("loader_config.json", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const lumikon::LoaderConfig config = lumikon::load_config_from({path});
  for (const std::string* value : {&config.API_URL, &config.TELEGRAM_URL, &config.FIXED_PLATFORM}) {
    if (!trimmed(*value) || !lumikon::is_valid_utf8(*value)) std::abort();
  }
  return 0;
}
