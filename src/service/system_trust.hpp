// Which certificates a transfer trusts, per system.
#pragma once

#include <filesystem>

#include <curl/curl.h>

namespace lumikon {

// Points `easy` at the system's own trust store where its TLS library does not by default.
// `ca_file`, when not empty, is the test-only seam: the certificates in that PEM file are
// trusted instead of the system's.
void use_system_trust(CURL* easy, const std::filesystem::path& ca_file);

// The test-only seam on its own: `easy` trusts the certificates in `ca_file` (PEM).
void trust_ca_file(CURL* easy, const std::filesystem::path& ca_file);

}  // namespace lumikon
