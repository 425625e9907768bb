#include "service/download.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <openssl/evp.h>

#include "config/text.hpp"
#include "service/curl_support.hpp"
#include "service/json_request.hpp"
#include "service/messages.hpp"
#include "service/partial_file.hpp"
#include "service/service_error.hpp"
#include "service/workers.hpp"

namespace lumikon {
namespace fs = std::filesystem;

namespace {

// Two writes in flight keep a disk busier than one after the other; six blocks leave room
// for them, the hasher and the block being filled. More of either measured no better.
constexpr std::size_t WRITERS = 2;
constexpr std::size_t RING_BLOCKS = 6;
constexpr long RECEIVE_BUFFER = 512 * 1024;
constexpr long MAX_REDIRECTS = 10;
constexpr int MAX_NAME_ATTEMPTS = 100;

std::string decimal(std::uint64_t n) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, end);
}

const nlohmann::json& descriptor_object(const DownloadDescriptor& descriptor) {
  if (!descriptor.is_object()) throw UserFacingError("Сервис загрузки прислал ответ неверного вида");
  return descriptor;
}

// A member "turned into text": strings as they are, numbers and booleans as written in JSON.
std::string member_text(const DownloadDescriptor& descriptor, const char* name) {
  const auto& object = descriptor_object(descriptor);
  const auto it = object.find(name);
  if (it == object.end()) throw UserFacingError(std::string("В ответе сервиса загрузки нет поля ") + name);
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  throw UserFacingError(std::string("В ответе сервиса загрузки поле ") + name + " неверного вида");
}

std::string expected_digest(const DownloadDescriptor& descriptor) {
  const auto& object = descriptor_object(descriptor);
  const auto it = object.find("sha256");
  if (it == object.end() || it->is_null()) return {};
  // A digest that is not text is refused rather than skipped: the check must not vanish.
  if (!it->is_string()) throw UserFacingError("В ответе сервиса загрузки поле sha256 неверного вида");
  return ascii_lower(trim_unicode(it->get<std::string>()));
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw UserFacingError("Не удалось начать проверку файла");
  }
  void update(const char* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw UserFacingError("Не удалось проверить файл");
  }
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1)
      throw UserFacingError("Не удалось проверить файл");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
      out += HEX[digest[i] >> 4];
      out += HEX[digest[i] & 0xF];
    }
    return out;
  }

 private:
  struct Deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> ctx_;
};

// Blocks of 1 MiB travel from the libcurl thread, which only fills them, to writer threads
// and a hasher thread. Each block is written once and hashed once, in order, and its
// progress event is posted after both; a small ring keeps memory flat whatever the file's
// size, and the thread that drains the socket never waits in write(). Two writes are in
// flight at a time: a disk takes them faster than one after the other.
class BlockPipeline {
 public:
  BlockPipeline(std::uint64_t expected, EventQueue& events) : expected_(expected), events_(events) {}
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;
  ~BlockPipeline() { stop(); }

  void start(PartialFile& file) {
    file_ = &file;
    for (auto& block : blocks_)
      block.data.reset(static_cast<char*>(::operator new[](BLOCK_SIZE, ALIGNMENT)));
    for (auto& writer : writers_) writer = std::thread([this] { run_writer(); });
    hasher_ = std::thread([this] { run_hasher(); });
  }
  bool started() const { return file_ != nullptr; }

  // libcurl thread: copies the bytes into blocks; false once a helper thread has failed.
  bool accept(const char* data, std::size_t size) {
    while (size > 0) {
      if (!filling_ && !acquire_block()) return false;
      Block& block = blocks_[handed_ % RING_BLOCKS];
      const std::size_t n = std::min(size, BLOCK_SIZE - block.length);
      std::memcpy(block.data.get() + block.length, data, n);
      block.length += n;
      data += n;
      size -= n;
      if (block.length == BLOCK_SIZE) hand_on();
    }
    return true;
  }

  // libcurl thread, after the last byte: hands on the final partial block, waits for every
  // block to be written, hashed and reported, and rethrows a helper's failure.
  void finish() {
    if (filling_ && blocks_[handed_ % RING_BLOCKS].length > 0) hand_on();
    {
      std::lock_guard lock(mutex_);
      no_more_ = true;
    }
    write_work_.notify_all();
    hash_work_.notify_all();
    join();
    if (error_) std::rethrow_exception(error_);
  }

  void stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
    }
    write_work_.notify_all();
    hash_work_.notify_all();
    space_.notify_all();
    join();
  }

  bool failed() const {
    std::lock_guard lock(mutex_);
    return error_ != nullptr;
  }
  void rethrow_failure() const {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
  }

  std::uint64_t reported_bytes() const { return reported_bytes_; }
  std::string digest_hex() { return sha_.hex(); }

 private:
  // Aligned, so that whole blocks may bypass the page cache.
  static constexpr std::align_val_t ALIGNMENT{PartialFile::DIRECT_ALIGNMENT};
  struct AlignedDelete {
    void operator()(char* p) const { ::operator delete[](p, ALIGNMENT); }
  };
  struct Block {
    std::unique_ptr<char[], AlignedDelete> data;
    std::size_t length = 0;
    bool written = false;
  };

  bool acquire_block() {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return failed_ || handed_ - retired_ < RING_BLOCKS; });
    if (failed_) return false;
    Block& block = blocks_[handed_ % RING_BLOCKS];
    block.length = 0;
    block.written = false;
    filling_ = true;
    return true;
  }

  void hand_on() {
    {
      std::lock_guard lock(mutex_);
      ++handed_;
      filling_ = false;
    }
    write_work_.notify_one();
    hash_work_.notify_one();
  }

  void fail_with(std::exception_ptr error) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::move(error);
      failed_ = true;
    }
    write_work_.notify_all();
    hash_work_.notify_all();
    space_.notify_all();
  }

  // A writer thread: takes the next block not yet taken and writes it at its place in the
  // file. Only the final block can be partial; it goes through the cache, so it waits until
  // no direct write runs beside it.
  void run_writer() {
    try {
      for (;;) {
        std::uint64_t seq = 0;
        Block* block = nullptr;
        {
          std::unique_lock lock(mutex_);
          write_work_.wait(lock, [&] { return failed_ || next_write_ < handed_ || no_more_; });
          if (failed_ || next_write_ >= handed_) return;
          seq = next_write_++;
          block = &blocks_[seq % RING_BLOCKS];
          if (block->length != BLOCK_SIZE) {
            tail_waiting_ = true;
            write_work_.wait(lock, [&] { return failed_ || written_ == seq; });
            if (failed_) return;
          }
        }
        file_->write_at(block->data.get(), block->length, seq * BLOCK_SIZE);
        file_->start_writeback(seq * BLOCK_SIZE, block->length);
        bool wake_tail = false;
        {
          std::lock_guard lock(mutex_);
          block->written = true;
          while (written_ < handed_ && blocks_[written_ % RING_BLOCKS].written) ++written_;
          retire_locked();
          wake_tail = tail_waiting_;
        }
        if (wake_tail) write_work_.notify_all();
        space_.notify_one();
      }
    } catch (...) {
      fail_with(std::current_exception());
    }
  }

  void run_hasher() {
    try {
      for (std::uint64_t seq = 0;; ++seq) {
        const Block* block = nullptr;
        {
          std::unique_lock lock(mutex_);
          hash_work_.wait(lock, [&] { return failed_ || seq < handed_ || no_more_; });
          if (failed_ || seq >= handed_) return;
          block = &blocks_[seq % RING_BLOCKS];
        }
        sha_.update(block->data.get(), block->length);
        {
          std::lock_guard lock(mutex_);
          hashed_ = seq + 1;
          retire_locked();
        }
        space_.notify_one();
      }
    } catch (...) {
      fail_with(std::current_exception());
    }
  }

  void retire_locked() {
    const std::uint64_t finished = std::min(written_, hashed_);
    while (retired_ < finished) {
      reported_bytes_ += blocks_[retired_ % RING_BLOCKS].length;
      ++retired_;
      post_progress(reported_bytes_);
    }
  }

  void post_progress(std::uint64_t received) {
    const double ratio =
        expected_ == 0 ? 0.0
                       : std::min(1.0, static_cast<double>(received) / static_cast<double>(expected_));
    events_.put(ProgressEvent{50.0 + ratio * 50.0,
                              "Скачано " + human_size(received) + " из " + human_size(expected_)});
  }

  void join() {
    for (auto& writer : writers_)
      if (writer.joinable()) writer.join();
    if (hasher_.joinable()) hasher_.join();
  }

  const std::uint64_t expected_;
  EventQueue& events_;
  PartialFile* file_ = nullptr;
  std::array<Block, RING_BLOCKS> blocks_;
  Sha256 sha_;

  mutable std::mutex mutex_;
  std::condition_variable write_work_;  // a block was handed on or written, or the end came
  std::condition_variable hash_work_;   // a block was handed on, or the end came
  std::condition_variable space_;  // a block was retired, or a failure
  std::uint64_t handed_ = 0;
  std::uint64_t next_write_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t hashed_ = 0;
  std::uint64_t retired_ = 0;
  bool no_more_ = false;
  bool failed_ = false;
  bool tail_waiting_ = false;
  std::exception_ptr error_;
  bool filling_ = false;                 // libcurl thread only
  std::uint64_t reported_bytes_ = 0;     // under mutex_, read after join
  std::array<std::thread, WRITERS> writers_;
  std::thread hasher_;
};

std::string file_transport_message(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Адрес файла не поддерживается: разрешены только http и https";
    case CURLE_URL_MALFORMAT:
      return "Адрес файла в ответе сервиса загрузки неверен";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Слишком много перенаправлений при загрузке файла";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_ABORTED_BY_CALLBACK:
      return std::string(MSG_BROKEN_OFF);
    default:
      if (is_connect_failure(code)) return "Не удалось связаться с сервером, с которого скачивается файл";
      return curl_easy_strerror(code);
  }
}

// One download from the descriptor to the verified file under its final name.
class Download {
 public:
  Download(const ServiceEnvironment& env, const DownloadDescriptor& descriptor)
      : env_(env), descriptor_(descriptor) {}

  fs::path run() {
    // 1. The Downloads folder.
    folder_ = downloads_folder(env_);
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw UserFacingError(file_error_message("Не удалось создать папку загрузок", ec));

    // 2-3. A fresh name and the expected size, both before anything is requested.
    file_name_ = member_text(descriptor_, "file_name");
    destination_ = unique_destination(folder_, file_name_);
    const std::int64_t expected = descriptor_file_size(descriptor_);
    expected_ = static_cast<std::uint64_t>(expected);

    // 4-8. The transfer.
    pipeline_.emplace(expected_, *env_.events);
    transfer(member_text(descriptor_, "download_url"));

    // 9. Length.
    if (pipeline_->reported_bytes() != expected_) throw UserFacingError(std::string(MSG_BROKEN_OFF));
    // 10. Digest.
    const std::string actual = pipeline_->digest_hex();
    const std::string wanted = expected_digest(descriptor_);
    if (!wanted.empty() && wanted != actual) throw UserFacingError(std::string(MSG_BAD_DIGEST));

    // 11. The final name; an entry that appeared there meanwhile is never replaced.
    move_into_place();

    // 12. The completion report, with the token read only now.
    nlohmann::ordered_json report = nlohmann::ordered_json::object();
    report["file_size"] = pipeline_->reported_bytes();
    report["sha256"] = actual;
    call_service(env_, "/api/complete", report, member_text(descriptor_, "session_token"));
    return destination_;
  }

 private:
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self_ptr) {
    auto& self = *static_cast<Download*>(self_ptr);
    self.guard_->note_activity();
    try {
      if (!self.pipeline_->started()) {
        // The response has arrived: only now does the partial file come into being.
        long status = 0;
        curl_easy_getinfo(self.easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) return 0;
        self.create_partial();
        if (self.env_.reserve_space) self.partial_->reserve(self.expected_);
        self.pipeline_->start(*self.partial_);
      }
      if (!self.pipeline_->accept(data, size)) return 0;
      self.arrived_ += size;
      // An endless body must not fill the disk.
      if (self.arrived_ > self.expected_) {
        self.too_long_ = true;
        return 0;
      }
      return size;
    } catch (...) {
      self.failure_ = std::current_exception();
      return 0;
    }
  }

  static std::size_t on_header(char*, std::size_t, std::size_t size, void* guard) {
    static_cast<StallGuard*>(guard)->note_activity();
    return size;
  }

  void transfer(const std::string& url) {
    CurlEasy easy(curl_easy_init());
    if (!easy) throw std::bad_alloc();
    easy_ = easy.get();
    CurlUrl parsed(curl_url());
    if (!parsed) throw std::bad_alloc();
    if (url.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
      throw UserFacingError(file_transport_message(CURLE_URL_MALFORMAT));
    // Credentials in the URL would leave as an Authorization header.
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);

    StallGuard guard(env_.file_timeout);
    guard_ = &guard;
    apply_transfer_options(easy_, env_.file_timeout, env_.ca_file, guard);
    curl_easy_setopt(easy_, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, std::string(FILE_USER_AGENT).c_str());
    CurlSlist headers;
    // The bytes counted and hashed must be the bytes of the file.
    append_header(headers, "Accept-Encoding: identity");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Download::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Download::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &guard);

    const CURLcode code = curl_easy_perform(easy_);
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    guard_ = nullptr;
    easy_ = nullptr;

    if (failure_) std::rethrow_exception(failure_);
    if (pipeline_->failed()) {
      pipeline_->stop();
      pipeline_->rethrow_failure();
    }
    if (too_long_) {
      pipeline_->finish();  // what arrived is still written and reported
      throw UserFacingError(std::string(MSG_BROKEN_OFF));
    }
    if (status != 0 && (status < 200 || status > 299) && (code == CURLE_OK || code == CURLE_WRITE_ERROR))
      throw UserFacingError("Сервер не отдал файл: код ответа " + decimal(static_cast<std::uint64_t>(status)));
    if (code == CURLE_ABORTED_BY_CALLBACK && arrived_ == 0)
      throw UserFacingError("Сервер, с которого скачивается файл, не отвечает");
    if (code != CURLE_OK) throw UserFacingError(file_transport_message(code));

    if (!pipeline_->started()) create_partial();  // an empty body
    pipeline_->finish();
    partial_->sync_and_close();
  }

  void create_partial() {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
      fs::path part = destination_;
      part += ".part";
      if (auto file = PartialFile::create_new(part)) {
        partial_.emplace(std::move(*file));
        return;
      }
      // Taken since it was chosen (another download, another program): choose again.
      destination_ = unique_destination(folder_, file_name_);
    }
    throw UserFacingError("Не удалось подобрать свободное имя для файла");
  }

  void move_into_place() {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
      if (partial_->move_to(destination_)) return;
      destination_ = unique_destination(folder_, file_name_);
    }
    throw UserFacingError("Не удалось подобрать свободное имя для файла");
  }

  const ServiceEnvironment& env_;
  const DownloadDescriptor& descriptor_;
  fs::path folder_;
  std::string file_name_;
  fs::path destination_;
  std::uint64_t expected_ = 0;
  // Declared before the pipeline, so the pipeline's threads end before the file closes.
  std::optional<PartialFile> partial_;
  std::optional<BlockPipeline> pipeline_;
  CURL* easy_ = nullptr;
  StallGuard* guard_ = nullptr;
  std::uint64_t arrived_ = 0;
  bool too_long_ = false;
  std::exception_ptr failure_;
};

// The final path component as the host system splits paths.
std::string_view last_component(std::string_view name) {
#ifdef _WIN32
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    name.remove_prefix(2);
  constexpr std::string_view SEPARATORS = "/\\";
#else
  constexpr std::string_view SEPARATORS = "/";
#endif
  std::string_view last;
  while (!name.empty()) {
    const std::size_t cut = name.find_first_of(SEPARATORS);
    const std::string_view part = name.substr(0, cut);
    if (!part.empty() && part != ".") last = part;
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return last;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // An entry that cannot be examined is left to the exclusive create to judge; counting it
  // as taken would chase ever longer names that fail the same way.
  return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

}  // namespace

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

fs::path unique_destination(const fs::path& folder, std::string_view file_name) {
  if (file_name.find('\0') != std::string_view::npos)
    throw UserFacingError("Имя файла от сервиса загрузки содержит недопустимый символ");
  std::string_view safe = last_component(file_name);
  if (safe.empty()) safe = FALLBACK_FILE_NAME;

  const std::size_t dot = safe.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0 && dot != safe.size() - 1;
  const std::string_view stem = has_extension ? safe.substr(0, dot) : safe;
  const std::string_view extension = has_extension ? safe.substr(dot) : std::string_view();

  fs::path candidate = folder / utf8_path(safe);
  for (std::uint64_t counter = 2;; ++counter) {
    fs::path part = candidate;
    part += ".part";
    if (!entry_exists(candidate) && !entry_exists(part)) return candidate;
    std::string name(stem);
    name += " (" + decimal(counter) + ")";
    name += extension;
    candidate = folder / utf8_path(name);
  }
}

std::string human_size(std::uint64_t size) {
  static constexpr std::array<std::string_view, 4> UNITS = {"Б", "КБ", "МБ", "ГБ"};
  double value = static_cast<double>(size);
  for (std::size_t unit = 0;; ++unit) {
    if (value < 1024 || unit + 1 == UNITS.size()) {
      // to_chars with a precision is correctly rounded on the exact binary value, ties to
      // even, and never looks at the locale.
      char buf[400];
      const auto [end, ec] =
          std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, unit == 0 ? 0 : 1);
      return std::string(buf, end) + " " + std::string(UNITS[unit]);
    }
    value /= 1024;
  }
}

fs::path downloads_folder(const ServiceEnvironment& env) {
  if (!env.home_dir.empty()) return env.home_dir / "Downloads";
#ifdef _WIN32
  PWSTR profile = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) {
    fs::path home(profile);  // UTF-16 all the way: Cyrillic user names survive
    CoTaskMemFree(profile);
    return home / "Downloads";
  }
  CoTaskMemFree(profile);
#else
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home) / "Downloads";
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buf{};
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return fs::path(found->pw_dir) / "Downloads";
#endif
  throw UserFacingError("Не удалось найти домашнюю папку пользователя");
}

std::int64_t descriptor_file_size(const DownloadDescriptor& descriptor) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  const UserFacingError negative("Сервис загрузки указал отрицательный размер файла");
  const UserFacingError too_large("Сервис загрузки указал слишком большой размер файла");
  const UserFacingError not_number("Сервис загрузки указал размер файла не числом");

  const auto& object = descriptor_object(descriptor);
  const auto it = object.find("file_size");
  if (it == object.end()) throw UserFacingError("В ответе сервиса загрузки нет размера файла");
  const nlohmann::json& value = *it;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(MAX)) throw too_large;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0) throw negative;
    return n;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d < 0) throw negative;
    if (d != std::floor(d)) throw UserFacingError("Сервис загрузки указал дробный размер файла");
    if (d >= 9223372036854775808.0) throw too_large;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const bool minus = !text.empty() && text.front() == '-';
    const std::string_view digits = std::string_view(text).substr(minus ? 1 : 0);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw not_number;
    if (minus) throw negative;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc::result_out_of_range) throw too_large;
    if (ec != std::errc() || end != digits.data() + digits.size()) throw not_number;
    return n;
  }
  throw not_number;
}

void _download_worker(ServiceEnvironment env, DownloadDescriptor descriptor) {
  WorkerEvent outcome;
  try {
    // The download's locals, the partial file among them, are gone before the outcome is
    // posted: on failure the partial file has been deleted by then.
    outcome = CompleteEvent{Download(env, descriptor).run()};
  } catch (const std::exception& e) {
    outcome = ErrorEvent{e.what()};
  } catch (...) {
    outcome = ErrorEvent{"Непредвиденная ошибка при загрузке файла"};
  }
  env.events->put(std::move(outcome));
}

}  // namespace lumikon
