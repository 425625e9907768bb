#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/environment.hpp"

namespace lumikon {

// One JSON exchange with the download service. POST with `payload` (its JSON text as the
// body), GET without. Headers: Accept always, Content-Type with a body, Authorization
// only with a token; no User-Agent and no Expect. Redirects are not followed. `timeout`
// bounds the connection and each wait for data, `deadline` the whole exchange. Returns the
// parsed answer of a 2xx status; throws UserFacingError with the text for the user.
nlohmann::json json_request(std::string_view url,
                            const std::optional<nlohmann::ordered_json>& payload = std::nullopt,
                            std::string_view token = {},
                            std::chrono::milliseconds timeout = DEFAULT_SERVICE_TIMEOUT,
                            const std::filesystem::path& ca_file = {},
                            std::chrono::milliseconds deadline = DEFAULT_SERVICE_DEADLINE);

// json_request to the configured service: base URL + `endpoint`, after the HTTPS rule
// (https, or plain http to 127.0.0.1 or localhost), with the environment's time-out and
// trust store. The request goes to the URL exactly as the rule checked it.
nlohmann::json call_service(const ServiceEnvironment& env, std::string_view endpoint,
                            const nlohmann::ordered_json& payload, std::string_view token = {});

}  // namespace lumikon
