// The verified download: from the descriptor to the file under its final name, reported.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/decimal.hpp"
#include "config/utf8.hpp"
#include "service/block_pipeline.hpp"
#include "service/curl_errors.hpp"
#include "service/curl_support.hpp"
#include "service/descriptor.hpp"
#include "service/file_errors.hpp"
#include "service/json_request.hpp"
#include "service/messages.hpp"
#include "service/naming.hpp"
#include "service/partial_file.hpp"
#include "service/progress_text.hpp"
#include "service/service_error.hpp"
#include "service/sha256.hpp"
#include "service/limits.hpp"
#include "service/url_rules.hpp"
#include "service/worker_errors.hpp"
#include "service/workers.hpp"

namespace lumikon {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_USER_AGENT = "LumikonDownloader/1.0";
constexpr long RECEIVE_BUFFER = 512 * 1024;
// Names taken by others between choosing and creating are chosen again, this many times.
constexpr int MAX_NAME_ATTEMPTS = 100;

static_assert(BlockPipeline::ALIGNMENT % PartialFile::DIRECT_ALIGNMENT == 0,
              "whole blocks must be able to bypass the page cache");

bool is_success(long status) { return status >= 200 && status <= 299; }

// The Location of the last response that had one. A redirect that libcurl refused to follow
// leaves its response as one request past those counted as followed.
std::string last_location(CURL* easy) {
  long followed = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &followed);
  for (int request = static_cast<int>(followed) + 1; request >= 0; --request) {
    curl_header* location = nullptr;
    if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, request, &location) == CURLHE_OK)
      return location->value;
  }
  return {};
}

// One download from the descriptor to the verified file under its final name.
class Download {
 public:
  Download(const ServiceEnvironment& env, const DownloadDescriptor& descriptor)
      : env_(env),
        descriptor_(descriptor),
        file_(read_file_descriptor(descriptor)),
        pipeline_({[this](const char* data, std::size_t size, std::uint64_t offset) {
                     partial_->write_at(data, size, offset);
                     partial_->start_writeback(offset, size);
                   },
                   [this](const char* data, std::size_t size) { sha_.update(data, size); },
                   [this](std::uint64_t total) {
                     env_.events->put(transfer_progress(total, file_.file_size));
                   }}) {}

  fs::path run() {
    // The Downloads folder, and a fresh name in it, before anything is requested.
    folder_ = downloads_folder(env_);
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw_file_error(ACTION_CREATE_FOLDER, ec);
    destination_ = unique_destination(folder_, file_.file_name);

    transfer();

    if (pipeline_.reported_bytes() != file_.file_size) throw UserFacingError(std::string(MSG_BROKEN_OFF));
    const std::string actual = sha_.hex();
    if (!file_.sha256.empty() && file_.sha256 != actual) throw UserFacingError(std::string(MSG_BAD_DIGEST));

    move_into_place();

    // The completion report, with the token read only now.
    nlohmann::ordered_json report = nlohmann::ordered_json::object();
    report["file_size"] = pipeline_.reported_bytes();
    report["sha256"] = actual;
    call_service(env_, "/api/complete", report, descriptor_session_token(descriptor_));
    return destination_;
  }

 private:
  // CURLOPT_WRITEFUNCTION, on the thread in curl_easy_perform: hands the body to the
  // pipeline. Returning less than `size` aborts the transfer (CURLE_WRITE_ERROR).
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self_ptr) {
    auto& self = *static_cast<Download*>(self_ptr);
    try {
      if (!self.pipeline_.started()) {
        // The response has arrived: only now does the partial file come into being.
        long status = 0;
        curl_easy_getinfo(self.easy_, CURLINFO_RESPONSE_CODE, &status);
        if (!is_success(status)) return 0;
        self.create_partial();
        if (self.env_.reserve_space) self.partial_->reserve(self.file_.file_size);
        self.pipeline_.start();
      }
      if (!self.pipeline_.accept(data, size)) return 0;
      self.arrived_ += size;
      // An endless body must not fill the disk.
      if (self.arrived_ > self.file_.file_size) {
        self.too_long_ = true;
        return 0;
      }
      return size;
    } catch (...) {
      self.failure_ = std::current_exception();
      return 0;
    }
  }

  void transfer() {
    CurlUrl url = parse_url(file_.download_url);
    if (!url) throw UserFacingError(std::string(MSG_FILE_URL_MALFORMED));
    const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") throw UserFacingError(std::string(MSG_FILE_SCHEME));

    CurlTransfer transfer(url.get(), {env_.file_timeout, {}, FILE_MIN_BYTES_PER_STALL_LIMIT}, env_.ca_file);
    easy_ = transfer.handle();
    // Bytes that left over https must never continue over plain http.
    if (scheme == "https") curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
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

    const CURLcode code = transfer.perform();
    const long status = transfer.status();
    easy_ = nullptr;

    if (failure_) std::rethrow_exception(failure_);
    if (pipeline_.failed()) {
      pipeline_.stop();
      pipeline_.rethrow_failure();
    }
    if (too_long_) {
      pipeline_.finish();  // what arrived is still written and reported
      throw UserFacingError(std::string(MSG_BROKEN_OFF));
    }
    if (code != CURLE_OK) throw UserFacingError(failure_message(transfer, code, scheme), transfer.details(code));
    if (status != 0 && !is_success(status))
      throw UserFacingError(std::string(MSG_FILE_STATUS) + decimal(status), transfer.details(code));

    if (!pipeline_.started()) create_partial();  // an empty body
    pipeline_.finish();
    partial_->sync_and_close();
  }

  // What the customer reads when the transfer itself failed.
  std::string failure_message(const CurlTransfer& transfer, CURLcode code, const std::string& scheme) const {
    const long status = transfer.status();
    if (transfer.guard().headers_overflowed()) return std::string(MSG_HEADERS_TOO_LARGE);
    // on_body refused the body of an error status.
    if (code == CURLE_WRITE_ERROR && status != 0 && !is_success(status))
      return std::string(MSG_FILE_STATUS) + decimal(status);
    if (code == CURLE_ABORTED_BY_CALLBACK && arrived_ == 0) return std::string(MSG_FILE_SILENT);
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      // A redirect to a scheme that is not allowed, or an answer that is not HTTP at all.
      if (status < 300 || status > 399) return std::string(MSG_FILE_NOT_HTTP);
      if (scheme == "https" && ascii_lower(last_location(transfer.handle()).substr(0, 7)) == "http://")
        return std::string(MSG_FILE_DOWNGRADE);
    }
    return file_transfer_message(code);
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
      destination_ = unique_destination(folder_, file_.file_name);
    }
    throw UserFacingError(std::string(MSG_NO_FREE_NAME));
  }

  // An entry that appeared under the final name meanwhile is never replaced.
  void move_into_place() {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
      if (partial_->move_to(destination_)) return;
      destination_ = unique_destination(folder_, file_.file_name);
    }
    throw UserFacingError(std::string(MSG_NO_FREE_NAME));
  }

  const ServiceEnvironment& env_;
  const DownloadDescriptor& descriptor_;
  const FileDescriptor file_;
  fs::path folder_;
  fs::path destination_;
  Sha256 sha_;
  // Declared before the pipeline, so the pipeline's threads end before the file closes.
  std::optional<PartialFile> partial_;
  BlockPipeline pipeline_;
  CURL* easy_ = nullptr;
  std::uint64_t arrived_ = 0;
  bool too_long_ = false;
  std::exception_ptr failure_;
};

}  // namespace

void _download_worker(ServiceEnvironment env, DownloadDescriptor descriptor) {
  WorkerEvent outcome;
  try {
    // The download's locals, the partial file among them, are gone before the outcome is
    // posted: on failure the partial file has been deleted by then.
    outcome = CompleteEvent{Download(env, descriptor).run()};
  } catch (...) {
    outcome = error_event_for_current_exception(MSG_UNEXPECTED_DOWNLOAD);
  }
  env.events->put(std::move(outcome));
}

}  // namespace lumikon
