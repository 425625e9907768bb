// The verified download: from the descriptor to the file under its final name, reported.
#include <exception>
#include <string>
#include <utility>

#include "common/decimal.hpp"
#include "service/files/destination.hpp"
#include "service/files/download_mark.hpp"
#include "service/http/curl_transfer.hpp"
#include "service/messages.hpp"
#include "service/net/url_rules.hpp"
#include "service/protocol/descriptor.hpp"
#include "service/protocol/json_request.hpp"
#include "service/proxy/proxy_lookup.hpp"
#include "service/service_error.hpp"
#include "service/support_log/secrets.hpp"
#include "service/support_log/support_log.hpp"
#include "service/transfer/download.hpp"
#include "service/worker_errors.hpp"
#include "service/workers.hpp"

namespace lumikon {
namespace fs = std::filesystem;

namespace {

// What the log and the details must never show of a download: the session token, and the
// path and query of the file's URL, which carry the ticket.
struct DownloadSecrets {
  std::string token, path, query;

  explicit DownloadSecrets(const DownloadDescriptor& descriptor) {
    try {
      token = descriptor_session_token(descriptor);
    } catch (...) {
      // No token to hide.
    }
    const auto url = descriptor.is_object() ? descriptor.find("download_url") : descriptor.end();
    if (url != descriptor.end() && url->is_string()) {
      if (CurlUrl parsed = parse_url(url->get<std::string>())) {
        path = url_part(parsed.get(), CURLUPART_PATH);
        if (path == "/") path.clear();  // would hide every slash
        query = url_part(parsed.get(), CURLUPART_QUERY);
      }
    }
  }
  std::string hide(std::string text) const {
    return without_secrets(std::move(text), {token, path, query});
  }
};

std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Only the host: the path and the query carry the ticket.
std::string file_host(const FileDescriptor& file) {
  CurlUrl url = parse_url(file.download_url);
  return url ? url_part(url.get(), CURLUPART_HOST) : std::string("?");
}

// One download from the descriptor to the verified file under its final name, reported.
fs::path run_download(const ServiceEnvironment& env, const DownloadDescriptor& descriptor) {
  const FileDescriptor file = read_file_descriptor(descriptor);
  // The Downloads folder, and a fresh name in it, before anything is requested.
  Destination destination(env, file);
  log_event(env, "download: " + file.file_name + ", " + decimal(file.file_size) + " bytes, from " +
                     file_host(file));
  destination.require_free_space();

  Download download(env, file, destination);
  download.fetch();

  if (download.received() != file.file_size) throw UserFacingError(MSG_BROKEN_OFF);
  const std::string actual = download.digest();
  if (!file.sha256.empty() && file.sha256 != actual) throw UserFacingError(MSG_BAD_DIGEST);

  const fs::path saved = destination.move_into_place();
  if (env.hooks.observe_file) env.hooks.observe_file(FileStep::moved);
  // As a browser would, before the download counts as complete.
  mark_as_downloaded(env, saved, download_origin(file.download_url));

  // The completion report, with the token read only now.
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["file_size"] = download.received();
  report["sha256"] = actual;
  call_service(env, "/api/complete", report, descriptor_session_token(descriptor));
  return saved;
}

}  // namespace

void _download_worker(ServiceEnvironment env, DownloadDescriptor descriptor) {
  const DownloadSecrets secrets(descriptor);
  // From here on every log line is masked, the file's name and the saved path among them.
  env.secrets.insert(env.secrets.end(), {secrets.token, secrets.path, secrets.query});
  WorkerEvent outcome;
  try {
    // The download's locals, the partial file among them, are gone before the outcome is
    // posted: on failure the partial file has been deleted by then.
    const fs::path saved = run_download(env, descriptor);
    log_event(env, "download saved: " + utf8_text(saved));
    outcome = CompleteEvent{saved};
  } catch (...) {
    ErrorEvent error = error_event_for_current_exception(MSG_UNEXPECTED_DOWNLOAD);
    error.details = hide_secrets(env, std::move(error.details));
    log_event(env, secrets.hide("download failed: " + with_details(error)));
    outcome = std::move(error);
  }
  for (const std::string& note : take_proxy_lookup_notes()) log_event(env, note);
  env.events->put(std::move(outcome));
}

}  // namespace lumikon
