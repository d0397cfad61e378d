#include "support/system_trust.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>
#endif

#include <openssl/x509.h>

namespace zemrak {

#ifdef _WIN32
bool trust_system_roots(SSL_CTX* context) {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return false;
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    int added = 0;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        const unsigned char* der = certificate->pbCertEncoded;
        X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
        if (parsed == nullptr) continue;
        if (X509_STORE_add_cert(trusted, parsed) == 1) ++added;
        X509_free(parsed);
    }
    CertCloseStore(store, 0);
    return added > 0;
}
#else
bool trust_system_roots(SSL_CTX* context) { return SSL_CTX_set_default_verify_paths(context) == 1; }
#endif

}  // namespace zemrak
