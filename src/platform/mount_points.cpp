/*
 * Lists the mount points under a folder by scanning the mount table line by line. Each line is cut
 * into fields, the fifth is unescaped and compared with the root as a prefix, and what follows the
 * prefix is kept. The result is sorted and free of duplicates, and empty when the table cannot be
 * read.
 */
#include "platform/mount_points.h"

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "platform/file_system.h"

namespace quorvane::platform {
namespace {

// Splits off the next space-separated field of `rest`.
std::string_view NextField(std::string_view& rest) {
    const auto space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    // After the last field rest becomes empty, which ends the caller's loop over fields.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return field;
}

// A mount point as /proc/self/mountinfo writes it: space, tab, line feed and backslash as \ooo.
std::string DecodeMountInfoPath(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs three octal digits after the backslash: "\040" gives 0*64 + 4*8 + 0 =
        // 32, a space. Anything else is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string CanonicalFolder(const std::string& path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved is used as given.
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

}  // namespace

std::vector<std::string> MountPointsBelow(const std::string& root, const std::optional<std::string>& mountInfo) {
    std::vector<std::string> found;
    const std::optional<std::string> table = mountInfo ? mountInfo : ReadWholeFile("/proc/self/mountinfo");
    if (!table) return found;
    std::string prefix = mountInfo ? root : CanonicalFolder(root);
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // The closing slash keeps "/data2" from counting as below "/data"; "/data/usb" leaves "usb".
    prefix.push_back('/');
    std::string_view rest(*table);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // id, parent id, major:minor, root within the file system, mount point, ...
        for (int field = 0; field < 4 && !line.empty(); ++field) (void)NextField(line);
        const std::string mountPoint = DecodeMountInfoPath(NextField(line));
        if (mountPoint.size() > prefix.size() && mountPoint.starts_with(prefix))
            found.push_back(mountPoint.substr(prefix.size()));
    }
    std::sort(found.begin(), found.end());
    // Mounts stacked on one point repeat it in the table; unique drops only neighbours, so the
    // sort must come first.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace quorvane::platform
