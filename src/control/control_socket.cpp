/*
 * Works out where the socket of a data folder lives and judges the folder around it. The path
 * depends only on the data folder's text and the runtime folder, so two processes that agree on
 * both meet at the same socket. CheckSocketFolderForClient only looks and accepts a missing
 * folder, while PrepareSocketFolder creates it and is stricter about permissions.
 */
#include "control/control_socket.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/app_paths.h"
#include "platform/file_system.h"

namespace quorvane::control {
namespace {

// FNV-1a: a short, stable name for a data folder's path.
std::uint64_t PathHash(const std::string& text) {
    // Works on the text as given, so "/a" and "/a/" get different names. The multiplication relies
    // on unsigned overflow wrapping around.
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace

std::optional<std::string> ControlSocketPath(const std::string& dataFolder) {
    std::string path;
    // Without a runtime folder (a session without logind) the socket lives in the data folder.
    if (const auto runtime = platform::RuntimeFolder()) {
        char name[32];
        // Always 29 characters (8 + 16 hex digits + 5), which fit the 32 bytes with their null.
        std::snprintf(name, sizeof name, "control-%016llx.sock", static_cast<unsigned long long>(PathHash(dataFolder)));
        path = platform::JoinPath(platform::JoinPath(*runtime, "quorvane"), name);
    } else {
        path = platform::JoinPath(dataFolder, "control.sock");
    }
    // Equal length is refused too, because the terminating null needs a byte; FillAddress applies
    // the same bound.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    return path;
}

std::optional<std::string> CheckSocketFolderForClient(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return "the folder " + folder + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != ::geteuid()) return "the folder " + folder + " belongs to another user";
    // Only write access counts here: mode 0755 passes, 0775 does not.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users can write to the folder " + folder;
    return std::nullopt;
}

std::optional<std::string> PrepareSocketFolder(const std::string& folder) {
    // EEXIST is no failure yet: the checks below decide whether what is already there can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "the folder " + folder + " cannot be created: " + std::strerror(errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return "the folder " + folder + " cannot be read: " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "the folder " + folder + " is a symbolic link; remove it";
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder; remove it";
    if (st.st_uid != ::geteuid()) return "the folder " + folder + " belongs to another user; remove it";
    // Any permission for group or others is refused, so 0750 fails here though
    // CheckSocketFolderForClient accepts it.
    if ((st.st_mode & 077) != 0)
        return "other users can enter the folder " + folder + "; make it yours alone with `chmod 700 " + folder + "`";
    return std::nullopt;
}

}  // namespace quorvane::control
