#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "service/json_request.hpp"
#include "service/messages.hpp"
#include "service/worker_errors.hpp"
#include "service/workers.hpp"

namespace lumikon {

void _activate_worker(ServiceEnvironment env, std::string code, std::string platform_name) {
  WorkerEvent outcome;
  try {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["code"] = std::move(code);
    body["platform"] = std::move(platform_name);
    outcome = DownloadEvent{call_service(env, "/api/activate", body)};
  } catch (...) {
    outcome = error_event_for_current_exception(MSG_UNEXPECTED_ACTIVATION);
  }
  env.events->put(std::move(outcome));
}

}  // namespace lumikon
