#pragma once

#include <filesystem>
#include <optional>

#include "service/descriptor.hpp"
#include "service/environment.hpp"
#include "service/partial_file.hpp"

namespace lumikon {

// Where one download's file goes: the Downloads folder, a fresh name in it, the partial file
// under that name with ".part", and the final move to the name. The transfer only writes into
// the partial file; everything about names and folders is decided here. Used by the download
// worker's thread; the partial file's writes may come from the block pipeline's threads.
class Destination {
 public:
  // Creates the Downloads folder and chooses a fresh name in it, before anything is requested.
  Destination(const ServiceEnvironment& env, const FileDescriptor& file);
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // A file that cannot fit fails now, on every system, not after gigabytes of it.
  void require_free_space() const;

  // The response has arrived: only now does the partial file come into being, under a fresh
  // name should the chosen one have been taken meanwhile; with `reserve`, its size is set aside.
  PartialFile& create_partial(bool reserve = true);
  bool has_partial() const { return partial_.has_value(); }
  PartialFile& partial() { return *partial_; }

  // Moves the closed partial file to the final name, or to the next free one should an entry
  // have appeared under it meanwhile; returns where the file now is.
  std::filesystem::path move_into_place();

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  const ServiceEnvironment& env_;
  const FileDescriptor& file_;
  std::filesystem::path folder_;
  std::filesystem::path path_;
  // A partial file never moved deletes itself.
  std::optional<PartialFile> partial_;
};

}  // namespace lumikon
