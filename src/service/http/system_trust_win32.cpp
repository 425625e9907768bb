// Before anything brings wincrypt.h (curl.h does): the chain's time-out for revocation
// retrieval is one of these fields.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "service/http/system_trust.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <windows.h>
// after windows.h, which they need
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
#include <wininet.h>  // the SSL policy's SECURITY_FLAG_IGNORE_* checks

#include "service/net/host_names.hpp"

namespace lumikon {

void use_system_trust(CURL* easy, const std::filesystem::path& ca_file) {
  // Schannel and the system's trust store. A revocation server out of reach (blocked, or an
  // antivirus that inspects HTTPS with its own root) would otherwise fail every download;
  // a certificate that is known to be revoked still fails.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                   static_cast<long>(CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!ca_file.empty()) trust_ca_file(easy, ca_file);
}

namespace {

// For all the revocation lists and answers of one chain together.
constexpr DWORD REVOCATION_RETRIEVAL_MS = 10'000;

struct CertificateFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};
using Certificate = std::unique_ptr<std::remove_pointer_t<PCCERT_CONTEXT>, CertificateFree>;
using Chain = std::unique_ptr<std::remove_pointer_t<PCCERT_CHAIN_CONTEXT>, ChainFree>;

std::wstring widen(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size > 0 ? size : 0, L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The name as certificates hold it: an internationalized name in its ASCII (punycode) form.
std::wstring certificate_name(const std::string& host) {
  const std::wstring wide = widen(host);
  if (wide.empty()) return wide;
  const int size = IdnToAscii(0, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  if (size <= 0) return wide;  // not a name IDNA can convert: compared as it is, and refused
  std::wstring ascii(size, L'\0');
  if (IdnToAscii(0, wide.data(), static_cast<int>(wide.size()), ascii.data(), size) != size)
    return wide;
  return ascii;
}

// The host as the bytes of an IP address; nothing for a name.
std::optional<std::string> address_bytes(const std::string& host) {
  if (const auto v4 = ipv4_address(host)) return std::string(v4->begin(), v4->end());
  if (const auto v6 = ipv6_address(host)) return std::string(v6->begin(), v6->end());
  return std::nullopt;
}

// True when the certificate names `address` among its subject's alternative names.
bool names_address(PCCERT_CONTEXT certificate, const std::string& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  }
  LocalFree(names);
  return found;
}

std::string hex(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

// The policy's verdict in words for the details, with Windows' own code beside them.
std::string policy_words(DWORD error, const std::string& host) {
  std::string words;
  switch (static_cast<HRESULT>(error)) {
    case CERT_E_UNTRUSTEDROOT:
      words = "the server's certificate chain ends in a root this system does not trust";
      break;
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDCA:
      words = "the server's certificate does not lead to a root this system trusts";
      break;
    case CERT_E_CN_NO_MATCH:
      words = "the server's certificate is not for " + host;
      break;
    case CERT_E_EXPIRED:
      words = "the server's certificate has expired or is not yet valid";
      break;
    case CRYPT_E_REVOKED:
      words = "the server's certificate has been revoked";
      break;
    case CERT_E_WRONG_USAGE:
      words = "the server's certificate is not for a server";
      break;
    default:
      words = "the server's certificate was refused";
  }
  return words + " (" + hex(error) + ")";
}

// Empty when the certificate of the TLS session on `easy` is one Windows trusts for `host`;
// otherwise why not. What WinHTTP asks of a server: a chain to a trusted root for server
// authentication, the SSL policy with the name, revocation checked where it can be.
std::string refusal(CURL* easy, const std::string& host) {
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr)
    return "no TLS session whose certificate could be checked";
  // Another TLS library in libcurl (OpenSSL) checks the chain and the name in the handshake.
  if (session->backend != CURLSSLBACKEND_SCHANNEL) return {};
  if (session->internals == nullptr)
    return "no Schannel session whose certificate could be checked";
  PCCERT_CONTEXT remote = nullptr;
  const SECURITY_STATUS read = QueryContextAttributesW(static_cast<CtxtHandle*>(session->internals),
                                                       SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
  if (read != SEC_E_OK || remote == nullptr)
    return "the server's certificate cannot be read (" + hex(static_cast<unsigned long>(read)) +
           ")";
  const Certificate certificate(remote);

  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  // The transfer's time-outs do not run while this callback does: a revocation server that
  // never answers costs this long at most (on Windows the handshake's own check has usually
  // filled the cache already).
  para.dwUrlRetrievalTimeout = REVOCATION_RETRIEVAL_MS;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // The intermediates the server sent are in the certificate's own store.
  if (!CertGetCertificateChain(nullptr, remote, nullptr, remote->hCertStore, &para,
                               CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                   CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                               nullptr, &built))
    return "the server's certificate chain cannot be built (" + hex(GetLastError()) + ")";
  const Chain chain(built);

  // Revocation best effort, as in the handshake: a certificate known to be revoked is
  // refused, one whose status cannot be learnt is not. Decided here from the chain: Wine's
  // policy refuses a certificate that names no revocation server at all, whatever the flags.
  if (built->TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED)
    return policy_words(static_cast<DWORD>(CRYPT_E_REVOKED), host);

  std::wstring name = certificate_name(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
  // An address is matched below against the certificate's IP address names: Wine's policy
  // compares it with DNS names only, and so refuses every certificate for an address.
  const std::optional<std::string> address = address_bytes(host);
  if (address) ssl.fdwChecks |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy, &status))
    return "the server's certificate cannot be checked (" + hex(GetLastError()) + ")";
  if (status.dwError != 0) return policy_words(status.dwError, host);
  if (address && !names_address(remote, *address))
    return policy_words(static_cast<DWORD>(CERT_E_CN_NO_MATCH), host);
  return {};
}

// libcurl calls this on the transfer's thread once the connection (TLS included) stands and
// before the request is sent; anything but CURL_PREREQFUNC_OK ends the transfer there.
int before_request(void* data, char*, char*, int, int) {
  auto* check = static_cast<PeerCheck*>(data);
  if (!check->tls) return CURL_PREREQFUNC_OK;
  check->refusal = refusal(check->easy, check->host);
  return check->refusal.empty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace

void check_peer_before_sending(CURL* easy, PeerCheck* check) {
  check->easy = easy;
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &before_request);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, check);
}

}  // namespace lumikon
