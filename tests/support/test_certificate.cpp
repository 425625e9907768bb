// A throw-away certificate for the HTTPS test service, made with libcrypto at run time so
// that nothing expires in the repository.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "test_certificate.hpp"

namespace lumikon::test {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
struct ExtDeleter {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtDeleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

void write_pem(const std::filesystem::path& path, auto&& writer) {
  FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "open");
  const bool ok = writer(f) == 1;
  check(std::fclose(f) == 0 && ok, "write");
}

}  // namespace

const TestCertificate& test_certificate() {
  // Removed with the process's statics, when no server uses it any more.
  struct Holder {
    TestCertificate cert;
    ~Holder() {
      std::error_code ec;
      if (!cert.dir.empty()) std::filesystem::remove_all(cert.dir, ec);
    }
  };
  static std::once_flag once;
  static Holder holder;
  TestCertificate& made = holder.cert;
  std::call_once(once, [&made] {
    std::string dir_template =
        (std::filesystem::temp_directory_path() / "lumikon-cert-XXXXXX").string();
    check(mkdtemp(dir_template.data()) != nullptr, "temporary folder");
    const std::filesystem::path dir(dir_template);

    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    std::unique_ptr<X509, CertDeleter> cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                     static_cast<long>(std::rand() % 1000000 + 1));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Lumikon test service"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), NID_subject_key_identifier, "hash");
    add_extension(cert.get(), NID_subject_alt_name,
                  "DNS:localhost,DNS:lumikon.test,IP:127.0.0.1,IP:127.0.0.2");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    made.cert_file = dir / "cert.pem";
    made.key_file = dir / "key.pem";
    write_pem(made.cert_file, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    write_pem(made.key_file, [&](FILE* f) {
      return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    made.dir = dir;
  });
  return made;
}

}  // namespace lumikon::test
