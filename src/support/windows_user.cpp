// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/windows_user.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sddl.h>

#include <cstring>

namespace zemrak {

// Builds security attributes for the running user in three stages: the raw TOKEN_USER bytes, the
// SID as text, and an SDDL string parsed into a descriptor that the object owns. A failure in one
// stage travels on as an empty value, and attributes() then returns null.
std::vector<unsigned char> current_user_token() {
    std::vector<unsigned char> buffer;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
    DWORD size = 0;
    // Called without a buffer, this fails but stores the needed byte count in size; the SID lies
    // in that same block.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}

std::wstring current_user_sid_text() {
    const std::vector<unsigned char> user = current_user_token();
    if (user.empty()) return {};
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &sid)) return {};
    std::wstring text = sid;
    LocalFree(sid);
    return text;
}

OwnerOnlySecurity::OwnerOnlySecurity() {
    static_assert(sizeof attributes_ >= sizeof(SECURITY_ATTRIBUTES));
    const std::wstring user = current_user_sid_text();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (user.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW((L"D:P(A;;FA;;;" + user + L")").c_str(),
                                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        return;
    }
    // From here the destructor frees the descriptor. attributes_ merely points at it, so the
    // pointer from attributes() must not outlive this object.
    descriptor_ = descriptor;
    SECURITY_ATTRIBUTES made{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    std::memcpy(attributes_, &made, sizeof made);
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    if (descriptor_) LocalFree(descriptor_);
}

void* OwnerOnlySecurity::attributes() { return descriptor_ ? attributes_ : nullptr; }

}  // namespace zemrak
