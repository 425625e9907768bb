#include "service/http/system_trust.hpp"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "common/decimal.hpp"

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

// `text` in UTF-8; empty when there is none.
std::string utf8(CFStringRef text) {
  if (!text) return {};
  const CFIndex size =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
  std::vector<char> out(static_cast<std::size_t>(size));
  if (!CFStringGetCString(text, out.data(), size, kCFStringEncodingUTF8)) return {};
  return out.data();
}

// The system's reason for refusing a chain, for the details and the support log: its own
// words (as the user's language has them) and its code, errSecNotTrusted and the like.
std::string refusal_words(CFErrorRef error) {
  std::string words = "the system does not trust the server's certificate";
  if (!error) return words;
  const CfHolder<CFStringRef> description(CFErrorCopyDescription(error));
  const std::string said = utf8(description.get());
  if (!said.empty()) words += ": " + said;
  return words + " (" + decimal(static_cast<long>(CFErrorGetCode(error))) + ")";
}

// Stands in for OpenSSL's own chain check (SSL_CTX_set_cert_verify_callback). OpenSSL calls it
// on the transfer's thread, in the handshake, with the chain the server sent. Returns 1 when
// the system accepts that chain for a TLS server as Safari would (the keychains' roots and
// trust settings, revocation as the system checks it), 0 to fail the handshake, with the
// reason in the transfer's PeerCheck (`check`, null when none was given). libcurl checks the
// host name itself afterwards; it is checked here too when it went out in the SNI.
int verify_with_system_trust(X509_STORE_CTX* store, void* check) {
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
  std::string refusal = "the server's certificate chain cannot be read";
  if (readable) {
    const auto* ssl = static_cast<const SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const char* host = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
    const CfHolder<CFStringRef> name(
        host ? CFStringCreateWithCString(kCFAllocatorDefault, host, kCFStringEncodingUTF8)
             : nullptr);
    const CfHolder<SecPolicyRef> policy(SecPolicyCreateSSL(true, name.get()));
    SecTrustRef made = nullptr;
    const OSStatus created =
        policy ? SecTrustCreateWithCertificates(chain.get(), policy.get(), &made) : errSecParam;
    if (created == errSecSuccess) {
      const CfHolder<SecTrustRef> trust(made);
      // May ask the network (revocation, missing intermediates): fine on a worker thread.
      CFErrorRef error = nullptr;
      trusted = SecTrustEvaluateWithError(trust.get(), &error);
      const CfHolder<CFErrorRef> held(error);
      if (!trusted) refusal = refusal_words(error);
    } else {
      refusal =
          "the system's trust could not be asked (" + decimal(static_cast<int>(created)) + ")";
    }
  }
  if (!trusted && check) static_cast<PeerCheck*>(check)->refusal = refusal;
  X509_STORE_CTX_set_error(store, trusted ? X509_V_OK : X509_V_ERR_CERT_UNTRUSTED);
  return trusted ? 1 : 0;
}

// CURLOPT_SSL_CTX_FUNCTION: libcurl calls it on the transfer's thread as it sets up each TLS
// connection, after its own settings, with CURLOPT_SSL_CTX_DATA (the transfer's PeerCheck).
// CURLE_OK lets the connection go on.
CURLcode on_ssl_context(CURL*, void* context, void* check) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(context), verify_with_system_trust, check);
  return CURLE_OK;
}

// A libcurl without OpenSSL (Secure Transport, say) has no SSL context to hand over: with no CA
// file either, every certificate would be refused for a reason nobody could read. Stopped here.
void require(CURLcode set, const char* option) {
  if (set != CURLE_OK)
    throw std::runtime_error(std::string("libcurl cannot hand TLS connections to the system's "
                                         "trust (") +
                             option + ": " + curl_easy_strerror(set) + ")");
}

}  // namespace

// libcurl on OpenSSL (TLS 1.3; curl's Secure Transport has none) knows no keychain: the chain
// is judged by the system instead, and no CA file of libcurl's is read. Throws when this
// libcurl cannot hand its connections over.
void use_system_trust(CURL* easy, const std::filesystem::path& ca_file) {
  if (!ca_file.empty()) {
    trust_ca_file(easy, ca_file);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  require(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context),
          "CURLOPT_SSL_CTX_FUNCTION");
}

// The system's verdict comes in the handshake, before any request; its reason for a refusal
// goes into `check`.
void check_peer_before_sending(CURL* easy, PeerCheck* check) {
  require(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, check), "CURLOPT_SSL_CTX_DATA");
}

}  // namespace lumikon
