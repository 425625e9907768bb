#include "service/http/system_trust.hpp"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace lumikon {
namespace {

struct CfRelease {
  void operator()(CFTypeRef object) const {
    if (object) CFRelease(object);
  }
};
template <typename Ref>
using CfHolder = std::unique_ptr<std::remove_pointer_t<Ref>, CfRelease>;

// `cert` as the Security framework holds one; null when it cannot be read.
CfHolder<SecCertificateRef> to_sec_certificate(X509* cert) {
  const int size = i2d_X509(cert, nullptr);
  if (size <= 0) return nullptr;
  std::vector<unsigned char> der(static_cast<std::size_t>(size));
  unsigned char* out = der.data();
  if (i2d_X509(cert, &out) != size) return nullptr;
  const CfHolder<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, der.data(), size));
  if (!data) return nullptr;
  return CfHolder<SecCertificateRef>(SecCertificateCreateWithData(kCFAllocatorDefault, data.get()));
}

bool append(CFMutableArrayRef chain, X509* cert) {
  const CfHolder<SecCertificateRef> certificate = to_sec_certificate(cert);
  if (!certificate) return false;
  CFArrayAppendValue(chain, certificate.get());
  return true;
}

// Stands in for OpenSSL's own chain check (SSL_CTX_set_cert_verify_callback). OpenSSL calls it
// on the transfer's thread, in the handshake, with the chain the server sent. Returns 1 when
// the system accepts that chain for a TLS server as Safari would (the keychains' roots and
// trust settings, revocation as the system checks it), 0 to fail the handshake. libcurl checks
// the host name itself afterwards; it is checked here too when it went out in the SNI.
int verify_with_system_trust(X509_STORE_CTX* store, void*) {
  const CfHolder<CFMutableArrayRef> chain(
      CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  // The server's own certificate first, then the others as sent (the leaf is among them).
  bool readable = chain && leaf && append(chain.get(), leaf);
  for (int i = 0; readable && sent && i < sk_X509_num(sent); ++i) {
    X509* cert = sk_X509_value(sent, i);
    if (X509_cmp(cert, leaf) != 0) readable = append(chain.get(), cert);
  }
  bool trusted = false;
  if (readable) {
    const auto* ssl = static_cast<const SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const char* host = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
    const CfHolder<CFStringRef> name(
        host ? CFStringCreateWithCString(kCFAllocatorDefault, host, kCFStringEncodingUTF8)
             : nullptr);
    const CfHolder<SecPolicyRef> policy(SecPolicyCreateSSL(true, name.get()));
    SecTrustRef made = nullptr;
    if (policy &&
        SecTrustCreateWithCertificates(chain.get(), policy.get(), &made) == errSecSuccess) {
      const CfHolder<SecTrustRef> trust(made);
      // May ask the network (revocation, missing intermediates): fine on a worker thread.
      trusted = SecTrustEvaluateWithError(trust.get(), nullptr);
    }
  }
  X509_STORE_CTX_set_error(store, trusted ? X509_V_OK : X509_V_ERR_CERT_UNTRUSTED);
  return trusted ? 1 : 0;
}

// CURLOPT_SSL_CTX_FUNCTION: libcurl calls it on the transfer's thread as it sets up each TLS
// connection, after its own settings. CURLE_OK lets the connection go on.
CURLcode on_ssl_context(CURL*, void* context, void*) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(context), verify_with_system_trust,
                                   nullptr);
  return CURLE_OK;
}

}  // namespace

// libcurl on OpenSSL (TLS 1.3; curl's Secure Transport has none) knows no keychain: the chain
// is judged by the system instead, and no CA file of libcurl's is read.
void use_system_trust(CURL* easy, const std::filesystem::path& ca_file) {
  if (!ca_file.empty()) {
    trust_ca_file(easy, ca_file);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
}

// The system's verdict comes in the handshake, before any request.
void check_peer_before_sending(CURL*, PeerCheck*) {}

}  // namespace lumikon
