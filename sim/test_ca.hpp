// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zsim {

// A certificate and its private key, both PEM.
struct TlsIdentity {
    std::string certificate_pem;
    std::string private_key_pem;
};

// A throw-away certificate authority, made fresh in memory at start, that
// issues server certificates for loopback names.
class CertificateAuthority {
public:
    explicit CertificateAuthority(const std::string& common_name = "Zemrak Test CA");
    ~CertificateAuthority();
    CertificateAuthority(const CertificateAuthority&) = delete;
    CertificateAuthority& operator=(const CertificateAuthority&) = delete;

    const std::string& certificate_pem() const { return certificate_pem_; }
    void write_certificate(const std::filesystem::path& path) const;

    // `names` are DNS names or IP literals, placed in the subject alternative names.
    TlsIdentity issue(const std::vector<std::string>& names) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string certificate_pem_;
};

}  // namespace zsim
