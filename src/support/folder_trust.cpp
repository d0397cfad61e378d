// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/folder_trust.hpp"

#include "support/windows_user.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace zemrak {
namespace {

#if defined(_WIN32)
// This user, the system and the administrators may own and write the app
// folder; anyone else is another user.
bool is_trusted_sid(PSID sid, PSID user) {
    if (EqualSid(sid, user)) return true;
    for (WELL_KNOWN_SID_TYPE kind : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        unsigned char known[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof known;
        if (CreateWellKnownSid(kind, nullptr, known, &size) && EqualSid(sid, known)) return true;
    }
    return false;
}

// Windows keeps who may write in the access list: an owner or an entry
// that lets anyone but this user, the system or the administrators write,
// append, change the list or take ownership makes the path untrusted.
std::optional<std::string> loose(const std::filesystem::path& path, const char* what) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;  // nothing there to trust or distrust
    const std::vector<unsigned char> user_buffer = current_user_token();
    if (user_buffer.empty()) return std::string(what) + "属于其他用户";
    PSID user = reinterpret_cast<const TOKEN_USER*>(user_buffer.data())->User.Sid;
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::string(what) + "属于其他用户";
    }
    std::optional<std::string> reason;
    constexpr ACCESS_MASK kWrites = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                                    DELETE | GENERIC_WRITE | GENERIC_ALL;
    if (owner == nullptr || !is_trusted_sid(owner, user)) {
        reason = std::string(what) + "属于其他用户";
    } else if (list == nullptr) {
        reason = std::string(what) + "可被同组或其他用户写入";  // no list: everyone has every right
    } else {
        for (DWORD i = 0; i < list->AceCount && !reason; ++i) {
            void* entry = nullptr;
            if (!GetAce(list, i, &entry)) continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE &&
                allowed->Header.AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
                continue;
            }
            if (allowed->Header.AceFlags & INHERIT_ONLY_ACE) continue;  // for what is made inside, not this
            if ((allowed->Mask & kWrites) == 0) continue;
            if (!is_trusted_sid(reinterpret_cast<PSID>(&allowed->SidStart), user)) {
                reason = std::string(what) + "可被同组或其他用户写入";
            }
        }
    }
    LocalFree(descriptor);
    return reason;
}
#else

std::optional<std::string> loose(const std::filesystem::path& path, const char* what) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;  // nothing there to trust or distrust
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return std::string(what) + "属于其他用户";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // The mode is named: it is what the operator changes (chmod).
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string(what) + "可被同组或其他用户写入，权限 " + mode;
    }
    return std::nullopt;
}
#endif

}  // namespace

std::optional<std::string> changeable_by_others(const std::filesystem::path& file) {
    if (auto reason = loose(file, "文件")) return reason;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
    return loose(folder, "所在文件夹");
}

std::optional<std::string> folder_changeable_by_others(const std::filesystem::path& folder) {
    std::error_code ec;
    return loose(std::filesystem::absolute(folder, ec), "所在文件夹");
}

}  // namespace zemrak
