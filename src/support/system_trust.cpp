// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/system_trust.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>
#endif

#include <openssl/x509.h>

namespace zemrak {

#ifdef _WIN32
namespace {

// Whether Windows would let this root vouch for a server now: within its
// validity, not restricted to other uses than server authentication, and
// not in the store of certificates the system distrusts.
bool usable_for_servers(PCCERT_CONTEXT certificate, HCERTSTORE disallowed) {
    // A null time means the current system time; the result is zero only inside the validity
    // period, so a root that is not yet valid is turned away like an expired one.
    if (CertVerifyTimeValidity(nullptr, certificate->pCertInfo) != 0) return false;
    DWORD size = 0;
    // The usage list varies in length, so the first call asks only for the byte count and the
    // second fills a buffer of that size. The identifier strings lie in the same buffer, which
    // must live until the loop has read them.
    if (CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size) && size > 0) {
        std::vector<unsigned char> buffer(size);
        auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
        if (CertGetEnhancedKeyUsage(certificate, 0, usage, &size) && usage->cUsageIdentifier > 0) {
            bool server = false;
            for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
                server = server || std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0;
            }
            if (!server) return false;
        }
    }
    // CERT_FIND_EXISTING looks for this exact certificate, so a hit in the disallowed store
    // rejects the root.
    return disallowed == nullptr || CertFindCertificateInStore(disallowed, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                               certificate, nullptr) == nullptr;
}

}  // namespace

bool trust_system_roots(SSL_CTX* context) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (store == nullptr) return false;
    HCERTSTORE disallowed = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                          CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Disallowed");
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    int added = 0;
    PCCERT_CONTEXT certificate = nullptr;
    // Passing the previous certificate back advances the walk and also frees it, so the loop body
    // must not free it, not even before a `continue`.
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        if (!usable_for_servers(certificate, disallowed)) continue;
        // d2i_X509 moves the pointer it is given past the bytes it parsed, so it gets a copy and
        // the certificate's own pointer stays put.
        const unsigned char* der = certificate->pbCertEncoded;
        X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
        if (parsed == nullptr) continue;
        if (X509_STORE_add_cert(trusted, parsed) == 1) ++added;
        // The store holds its own reference to a root it added, so this one is released whether or
        // not the add succeeded.
        X509_free(parsed);
    }
    if (disallowed != nullptr) CertCloseStore(disallowed, 0);
    CertCloseStore(store, 0);
    return added > 0;
}
#else
bool trust_system_roots(SSL_CTX* context) { return SSL_CTX_set_default_verify_paths(context) == 1; }
#endif

}  // namespace zemrak
