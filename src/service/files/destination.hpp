#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "service/digest/sha256.hpp"
#include "service/environment.hpp"
#include "service/files/partial/kept_partials.hpp"
#include "service/files/partial/partial_file.hpp"
#include "service/protocol/descriptor.hpp"

namespace lumikon {

// Where one download's file goes: the Downloads folder, a fresh name in it, the partial file
// under that name with ".part", and the final move to the name. While the partial file
// exists, a record beside the support log says which file it is and how much of it is on the
// disk, so that the next download of the same file takes it over should this process end
// before it is done (a closed window, a crash, a power cut). The transfer only writes into the
// partial file. Used by the download worker's thread, but for flushed(), which the block
// pipeline's flusher calls.
class Destination {
 public:
  // Creates the Downloads folder and, before anything is requested, takes over a partial file
  // kept from an earlier run of the same file, or else chooses a fresh name. Records and
  // partial files that no download took over in time are removed first.
  Destination(const ServiceEnvironment& env, const FileDescriptor& file);
  // A partial file never moved is deleted, then its record.
  ~Destination();
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // A file that cannot fit fails now, on every system, not after gigabytes of it.
  void require_free_space() const;

  // What a partial file taken over from an earlier run holds: its first `bytes`, their digest
  // so far (to go on with), and the validator of the answer that brought them.
  struct Kept {
    std::uint64_t bytes = 0;
    Sha256 digest;
    std::string validator;
    bool validator_is_etag = false;
  };
  // Handed over once; nothing when no partial file was taken over.
  std::optional<Kept> take_kept();

  // The response has arrived: only now does the partial file come into being, under a fresh
  // name should the chosen one have been taken meanwhile; with `reserve`, its size is set aside.
  PartialFile& create_partial(bool reserve = true);
  bool has_partial() const { return partial_.has_value(); }
  PartialFile& partial() { return *partial_; }

  // The file starts again from its first byte, as an answer with this strong validator (empty:
  // none) sends it.
  void starting_whole_file(const std::string& validator, bool validator_is_etag);
  // The first `bytes` of the partial file, whose SHA-256 is `sha256`, are on the disk.
  void flushed(std::uint64_t bytes, const std::string& sha256);

  // A failure of the network: the partial file and its record stay for the next download of
  // the same file, its first `bytes` (whose SHA-256 is `sha256`) flushed to the disk first.
  // False, and the partial file goes as on any failure, when a later download could not tell
  // it for the same file (neither a digest nor a strong validator) or it cannot be recorded.
  bool keep_for_next_try(std::uint64_t bytes, const std::string& sha256);

  // Moves the closed partial file to the final name, or to the next free one should an entry
  // have appeared under it meanwhile; returns where the file now is.
  std::filesystem::path move_into_place();

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void take_over_kept_partial();
  void save_record();
  void forget_record() noexcept;

  const ServiceEnvironment& env_;
  const FileDescriptor& file_;
  std::filesystem::path folder_;
  std::filesystem::path path_;
  // A partial file never moved deletes itself.
  std::optional<PartialFile> partial_;
  std::optional<Kept> kept_;
  // Where the records are; nothing when the system names no place for them.
  std::optional<std::filesystem::path> records_;
  std::mutex record_mutex_;
  PartialRecord record_;   // under record_mutex_
  bool recorded_ = false;  // a record of partial_ is stored; under record_mutex_
};

}  // namespace lumikon
