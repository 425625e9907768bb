#include "service/destination.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "service/file_errors.hpp"
#include "service/messages.hpp"
#include "service/naming.hpp"
#include "service/service_error.hpp"

namespace lumikon {
namespace fs = std::filesystem;

namespace {

// Names taken by others between choosing and creating are chosen again, this many times.
constexpr int MAX_NAME_ATTEMPTS = 100;

}  // namespace

Destination::Destination(const ServiceEnvironment& env, const FileDescriptor& file)
    : env_(env), file_(file), folder_(downloads_folder(env)) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) throw_file_error(ACTION_CREATE_FOLDER, ec);
  path_ = unique_destination(folder_, file_.file_name);
}

void Destination::require_free_space() const {
  if (!env_.reserve_space) return;
  std::error_code ec;
  const std::uintmax_t available =
      env_.test_free_space ? env_.test_free_space(folder_) : fs::space(folder_, ec).available;
  if (!ec && available < file_.file_size)
    throw_file_error(ACTION_WRITE_FILE, std::make_error_code(std::errc::no_space_on_device));
}

PartialFile& Destination::create_partial(bool reserve) {
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    fs::path part = path_;
    part += PART_SUFFIX;
    if (auto file = PartialFile::create_new(part)) {
      partial_.emplace(std::move(*file));
      if (env_.test_sync_fault)
        partial_->inject_sync_fault([fault = env_.test_sync_fault](bool closing) {
          return fault(closing ? FileStep::flushed_at_end : FileStep::flushed_during);
        });
      if (reserve && env_.reserve_space) partial_->reserve(file_.file_size);
      return *partial_;
    }
    // Taken since it was chosen (another download, another program): choose again.
    path_ = unique_destination(folder_, file_.file_name);
  }
  throw UserFacingError(std::string(MSG_NO_FREE_NAME));
}

// An entry that appeared under the final name meanwhile is never replaced.
fs::path Destination::move_into_place() {
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    if (partial_->move_to(path_)) return path_;
    path_ = unique_destination(folder_, file_.file_name);
  }
  throw UserFacingError(std::string(MSG_NO_FREE_NAME));
}

}  // namespace lumikon
