#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "service/messages.hpp"
#include "service/net/url_rules.hpp"
#include "service/protocol/json_request.hpp"
#include "service/proxy/proxy_lookup.hpp"
#include "service/support_log/secrets.hpp"
#include "service/support_log/support_log.hpp"
#include "service/worker_errors.hpp"
#include "service/workers.hpp"

namespace lumikon {

void _activate_worker(ServiceEnvironment env, std::string code, std::string platform_name) {
  // A server may quote the code back; the details and the log never do.
  env.secrets.push_back(code);
  WorkerEvent outcome;
  try {
    CurlUrl service = parse_url(env.config->API_URL);
    const std::string host = service ? url_part(service.get(), CURLUPART_HOST) : std::string("?");
    log_event(env, "activation: platform " + platform_name + ", service " + host);
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["code"] = code;
    body["platform"] = std::move(platform_name);
    outcome = DownloadEvent{call_service(env, "/api/activate", body)};
    log_event(env, "activation: download offered");
  } catch (...) {
    ErrorEvent error = error_event_for_current_exception(MSG_UNEXPECTED_ACTIVATION);
    error.details = hide_secrets(env, std::move(error.details));
    log_event(env, "activation failed: " + with_details(error));
    outcome = std::move(error);
  }
  for (const std::string& note : take_proxy_lookup_notes()) log_event(env, note);
  env.events->put(std::move(outcome));
}

}  // namespace lumikon
