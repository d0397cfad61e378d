// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#ifdef _WIN32
#include <string>
#include <vector>

namespace zemrak {

// The running user's TOKEN_USER (its SID at User.Sid), empty when the
// process token cannot be read.
std::vector<unsigned char> current_user_token();

// The running user's SID as text ("S-1-5-21-..."), empty when unknown.
std::wstring current_user_sid_text();

// Security attributes for a new file only the running user may open: a
// protected access list (nothing inherited from the folder) with one entry,
// full access for that user. attributes() is null when they cannot be made.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity();
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
    void* attributes();  // a SECURITY_ATTRIBUTES*

private:
    void* descriptor_ = nullptr;
    unsigned char attributes_[32] = {};
};

}  // namespace zemrak
#endif
