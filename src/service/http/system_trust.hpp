// Which certificates a transfer trusts, per system.
#pragma once

#include <filesystem>
#include <string>

#include <curl/curl.h>

namespace lumikon {

// Points `easy` at the system's own trust store where its TLS library does not by default.
// `ca_file`, when not empty, is the test-only seam: the certificates in that PEM file are
// trusted instead of the system's. Throws std::runtime_error when libcurl cannot be pointed
// there (macOS: a libcurl whose TLS library is not OpenSSL).
void use_system_trust(CURL* easy, const std::filesystem::path& ca_file);

// The test-only seam on its own: `easy` trusts the certificates in `ca_file` (PEM).
void trust_ca_file(CURL* easy, const std::filesystem::path& ca_file);

// What the check of the server's certificate before each request knows and found.
struct PeerCheck {
  std::string host;  // the name the certificate must be for; an IPv6 address bare
  bool tls = false;  // whether the request goes over TLS at all
  // Why the request was stopped before it left, or (macOS) why the system refused the
  // certificate in the handshake; empty: neither.
  std::string refusal;
  CURL* easy = nullptr;  // the handle checked: libcurl gives the callback none
};

// Before any byte of a request over TLS leaves, checks the server's certificate chain
// against the system's trust store and `check->host`, where the TLS library's own check may
// not be done at all (Schannel under Wine accepts any certificate). A refusal ends the
// transfer with CURLE_ABORTED_BY_CALLBACK and its reason in check->refusal. On macOS the
// handshake's own check (use_system_trust) puts the system's reason there. Nothing on Linux,
// whose TLS library checks for itself. `check` must outlive the handle's transfers.
void check_peer_before_sending(CURL* easy, PeerCheck* check);

}  // namespace lumikon
