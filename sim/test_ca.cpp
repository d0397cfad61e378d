// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include <fstream>
#include <stdexcept>

namespace zsim {
namespace {

// Makes short-lived P-256 keys and certificates with OpenSSL and hands them out as PEM text. The
// constructor builds a self-signed authority and keeps its key and certificate in Impl; issue()
// then makes a new key and server certificate per call and signs with the authority's key. Both
// paths keep one order: make_key, new_certificate, the issuer name, add_extension, and X509_sign
// last, because the signature covers what was set before it. A failed check() throws, and the
// smart pointers free the OpenSSL objects they hold on the way out.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr make_key() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context names both certificates because some values are computed from them: "hash" digests
// the subject's public key and "keyid" copies the issuer's key identifier. The certificate must
// have its public key set before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the local extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr new_certificate(const std::string& common_name, EVP_PKEY* key) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

bool is_ip_literal(const std::string& name) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(name, ec);
    return !ec;
}

}  // namespace

struct CertificateAuthority::Impl {
    KeyPtr key;
    CertPtr certificate;
};

CertificateAuthority::CertificateAuthority(const std::string& common_name) : impl_(std::make_unique<Impl>()) {
    impl_->key = make_key();
    impl_->certificate = new_certificate(common_name, impl_->key.get());
    X509* cert = impl_->certificate.get();
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // issue() relies on this identifier: its "keyid:always" extension copies it from the CA and
    // fails when it is absent.
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    check(X509_sign(cert, impl_->key.get(), EVP_sha256()) > 0, "CA signature");
    certificate_pem_ = to_pem(cert);
}

// Defined here, where Impl is complete, because unique_ptr must be able to delete it.
CertificateAuthority::~CertificateAuthority() = default;

void CertificateAuthority::write_certificate(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << certificate_pem_;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TlsIdentity CertificateAuthority::issue(const std::vector<std::string>& names) const {
    KeyPtr key = make_key();
    // Without names the certificate is called "server" and gets no alternative names.
    CertPtr cert = new_certificate(names.empty() ? "server" : names.front(), key.get());
    X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->certificate.get()));
    std::string alt_names;
    for (const auto& name : names) {
        if (!alt_names.empty()) alt_names += ",";
        alt_names += (is_ip_literal(name) ? "IP:" : "DNS:") + name;
    }
    add_extension(cert.get(), impl_->certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), impl_->certificate.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), impl_->certificate.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), impl_->certificate.get(), NID_authority_key_identifier, "keyid:always");
    if (!alt_names.empty()) add_extension(cert.get(), impl_->certificate.get(), NID_subject_alt_name, alt_names);
    check(X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) > 0, "server signature");
    return TlsIdentity{to_pem(cert.get()), to_pem(key.get())};
}

}  // namespace zsim
