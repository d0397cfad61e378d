#include "support/folder_trust.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zemrak {

#if defined(_WIN32)
// Windows keeps who may write a file in its access list, which is not read
// here yet: the folder is trusted.
std::optional<std::string> changeable_by_others(const std::filesystem::path&) { return std::nullopt; }
#else
namespace {

std::optional<std::string> loose(const std::filesystem::path& path, const char* what) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;  // nothing there to trust or distrust
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return std::string(what) + "属于其他用户";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string(what) + "可被同组或其他用户写入";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> changeable_by_others(const std::filesystem::path& file) {
    if (auto reason = loose(file, "文件")) return reason;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
    return loose(folder, "所在文件夹");
}
#endif

}  // namespace zemrak
