#include "service/http/system_trust.hpp"

#include <string>

namespace lumikon {

void trust_ca_file(CURL* easy, const std::filesystem::path& ca_file) {
  const std::string ca = ca_file.string();
  curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());  // libcurl copies the string
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
}

}  // namespace lumikon
