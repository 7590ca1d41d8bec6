#include "crypto/file_naming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/text.h"
#include "platform/beneath.h"
#include "platform/disk_flush.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "ui/message_service.h"

namespace quorvane {
namespace {

// Copies `fd` to `out` from the start; false on any error.
bool CopyContent(int in, int out) {
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, &offset, out, nullptr, std::size_t{1} << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;  // the file systems cannot copy for us: do it by hand from where it stopped
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::pread(in, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!platform::WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
        offset += n;
    }
}

// Puts `from` at `to` (both in `folder`) only if nothing is there; `from` is gone on success.
bool RenameNoReplace(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
    ::unlinkat(folder, from.c_str(), 0);
    return true;
}

// The copy is made complete in a temporary file and only then given the backup name, so a
// backup is never half written and never replaces anything. Both lie in the file's folder, which
// is reached below the root without following a link; the temporary file stays private until it
// gets the file's mode just before the rename.
bool CopyWithoutOverwriting(const platform::RootedPath& file, const std::string& backupName) {
    const platform::UniqueFd root = platform::OpenRoot(file.root);
    if (!root) return false;
    const platform::UniqueFd in = platform::OpenBeneath(root.Get(), file.relative, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!in) return false;
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const platform::UniqueFd folder = platform::OpenParentBeneath(root.Get(), file.relative, false);
    if (!folder) return false;
    const std::string temp = platform::MakeTemporaryName(backupName);
    platform::UniqueFd out(
        ::openat(folder.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return false;
    bool ok = CopyContent(in.Get(), out.Get()) &&
              platform::SetLastWriteTime(out.Get(), platform::ToFileTime(st.st_mtim)) &&
              platform::FlushFile(out.Get()) && ::fchmod(out.Get(), st.st_mode & 0777) == 0;
    ok = (::close(out.Release()) == 0) && ok;
    ok = ok && RenameNoReplace(folder.Get(), temp, backupName);
    if (!ok) {
        ::unlinkat(folder.Get(), temp.c_str(), 0);
        return false;
    }
    platform::FlushFolderEntriesAt(folder.Get());
    return true;
}

}  // namespace

bool IsIgnoredFileName(std::string_view fileName) {
    const std::string_view name = platform::FileNamePart(fileName);
    for (std::string_view ignored : IgnoredFileNames)
        if (name == ignored) return true;
    return false;
}

namespace {

// '*' matches any run of characters (also none); everything else matches itself.
bool GlobMatches(std::string_view pattern, std::string_view text) {
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == text;
    if (!text.starts_with(pattern.substr(0, star))) return false;
    pattern.remove_prefix(star + 1);
    text.remove_prefix(star);
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
        if (GlobMatches(pattern, text.substr(skip))) return true;
    return false;
}

// Every name of the table, and every download temporary, starts with one of these: the walks ask
// about each name they meet, and most names are settled by their first character.
constexpr bool MayBeCloudClientName(std::string_view name) { return name.starts_with('.') || name.starts_with('~'); }

constexpr bool TableStartsAsExpected() {
    for (std::string_view pattern : CloudClientNames)
        if (!MayBeCloudClientName(pattern)) return false;
    return true;
}
static_assert(TableStartsAsExpected(), "MayBeCloudClientName must let every table pattern through");

bool IsInCloudTable(std::string_view name) {
    if (IsCloudDownloadTemporaryName(name)) return true;
    for (std::string_view pattern : CloudClientNames)
        if (GlobMatches(pattern, name)) return true;
    return false;
}

}  // namespace

bool IsCloudDownloadTemporaryName(std::string_view name) {
    if (!name.starts_with('.')) return false;
    const auto mark = name.rfind(".~");
    if (mark == std::string_view::npos || mark < 2 || mark + 2 == name.size()) return false;
    for (char c : name.substr(mark + 2))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool IsCloudClientName(std::string_view name) {
    name = platform::FileNamePart(name);
    if (!MayBeCloudClientName(name)) return false;
    if (IsInCloudTable(name)) return true;
    return name.size() > kEncryptedSuffix.size() && name.ends_with(kEncryptedSuffix) &&
           IsInCloudTable(name.substr(0, name.size() - kEncryptedSuffix.size()));
}

bool IsOutsideWalks(std::string_view path) {
    for (;;) {
        const std::size_t slash = path.find('/');
        if (IsCloudClientName(path.substr(0, slash))) return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

bool IsLeftOutByWalks(std::string_view fileName) {
    const std::string_view name = platform::FileNamePart(fileName);
    return platform::IsTemporaryName(name) || IsIgnoredFileName(name) || IsCloudClientName(name);
}

namespace {

constexpr std::size_t kWindowsPathLimit = 200;  // characters below the exchange folder

bool IsWindowsDeviceName(std::string_view element) {
    // The part before the first dot counts: "aux.txt" is the device AUX too.
    const std::string_view stem = element.substr(0, element.find('.'));
    std::string upper;
    for (char c : stem) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

std::optional<std::string> WindowsNameProblem(std::string_view workingPath) {
    const std::string exchangePath = std::string(workingPath) + std::string(kEncryptedSuffix);
    // The working path's elements: a Windows computer decrypts the file under its working name, so
    // a file name that ends in a dot matters even though its exchange name ends in ".encrypted".
    std::string_view rest = workingPath;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view element = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        for (char c : element) {
            if (std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos)
                return std::string("its name holds the character '") + c + "', which Windows does not allow in names";
            if (static_cast<unsigned char>(c) < 0x20) return "its name holds a control character";
        }
        if (!element.empty() && (element.back() == '.' || element.back() == ' '))
            return "the name \"" + std::string(element) + "\" ends in a dot or a blank, which Windows drops";
        if (IsWindowsDeviceName(element))
            return "the name \"" + std::string(element) + "\" is one that Windows reserves for a device";
    }
    if (core::Utf16Length(exchangePath) > kWindowsPathLimit)
        return "its path is longer than 200 characters below the exchange folder";
    return std::nullopt;
}

namespace {

// Appends the code point `c` in UTF-8 (c < 0x800).
void AppendTwoByteUtf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

// The lower-case letter of an upper-case one in the ranges that FoldCaseForWindows covers.
unsigned LowerLetter(unsigned c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1
    if (c == 0x178) return 0xFF;
    // Latin Extended-A: upper and lower case alternate, the upper one first in each pair.
    const bool evenUpper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenUpper && c % 2 == 0) || (oddUpper && c % 2 == 1)) return c + 1;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

}  // namespace

std::string FoldCaseForWindows(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(LowerLetter(byte)));
        } else if ((byte & 0xE0) == 0xC0 && i + 1 < name.size() && (name[i + 1] & 0xC0) == 0x80) {
            const unsigned c = ((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
            AppendTwoByteUtf8(out, LowerLetter(c));
            ++i;
        } else {
            out.push_back(name[i]);  // longer sequences (and stray bytes) stay as they are
        }
    }
    return out;
}

bool GetEncryptedFileName(std::string_view workingName, std::string& encryptedName) {
    if (workingName.find(kEncryptedSuffix) != std::string_view::npos) {
        WriteLog(LogLevel::DEBUG, "GetEncryptedFileName - cannot be found for: %s", std::string(workingName));
        return false;
    }
    encryptedName.assign(workingName).append(kEncryptedSuffix);
    return true;
}

bool GetWorkingFileName(std::string& workingName, std::string_view encryptedName) {
    if (encryptedName.size() >= kEncryptedSuffix.size() && encryptedName.ends_with(kEncryptedSuffix)) {
        workingName.assign(encryptedName.substr(0, encryptedName.size() - kEncryptedSuffix.size()));
        return true;
    }
    WriteLog(LogLevel::DEBUG, "GetWorkingFileName - cannot be found for: %s", std::string(encryptedName));
    return false;
}

std::string MakeBackupPath(std::string_view path, const std::tm& localTime) {
    std::size_t insertion = path.size();
    if (path.size() > kEncryptedSuffix.size() && path.ends_with(kEncryptedSuffix)) insertion -= kEncryptedSuffix.size();
    // The stamp goes before the extension of the file's own name, never into a folder name.
    for (std::size_t i = insertion; i-- > 0;) {
        if (path[i] == '/') break;
        if (path[i] == '.') {
            insertion = i;
            break;
        }
    }
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "-%04d-%02d-%02d_%02d-%02d-%02d", localTime.tm_year + 1900, localTime.tm_mon + 1,
                  localTime.tm_mday, localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    std::string out(path.substr(0, insertion));
    out.append(stamp).append(path.substr(insertion));
    return out;
}

bool CreateBakFile(const platform::RootedPath& file, std::string* backupPath) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return CreateBakFile(file, local, backupPath);
}

bool CreateBakFile(const platform::RootedPath& file, const std::tm& localTime, std::string* backupPath) {
    const platform::RootedPath backupFile(file.root, MakeBackupPath(file.relative, localTime));
    const std::string path = file.Full();
    const std::string backup = backupFile.Full();
    if (backupPath != nullptr) *backupPath = backup;
    if (CopyWithoutOverwriting(file, std::string(platform::LastName(backupFile.relative)))) return true;
    WriteLog(LogLevel::ERROR, "CreateBakFile: cannot create backup of %s to %s", path, backup);
    // Listed once per file: each retry names another backup (its time differs), so a standing
    // message is found by the text around the backup's name.
    const std::string format = core::MessageTextOrEmpty("CreateBakFile.err");
    const std::string pattern = core::FormatText(format.c_str(), "\x01", path);
    const auto gap = pattern.find('\x01');
    if (gap != std::string::npos) {
        const std::string_view head(pattern.data(), gap);
        const std::string_view tail(pattern.data() + gap + 1, pattern.size() - gap - 1);
        for (const auto& listed : GetMessageService().Messages()) {
            const std::string_view text = listed->Text();
            if (listed->Type() == MessageError && text.size() >= head.size() + tail.size() && text.starts_with(head) &&
                text.ends_with(tail))
                return false;
        }
    }
    GetMessageService().PostUserMessage(0, MessageError, format.c_str(), backup, path);
    return false;
}

std::string ShortenPath(std::string_view path, std::size_t maxLength) {
    // Offsets of the code points, so that a cut never falls inside a UTF-8 sequence.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < path.size(); ++i)
        if ((static_cast<unsigned char>(path[i]) & 0xC0) != 0x80) starts.push_back(i);
    const std::size_t length = starts.size();
    if (length <= maxLength) return std::string(path);
    if (maxLength <= 3) return std::string(maxLength, '.');
    const std::size_t tailMax = maxLength - 3;
    // The longest tail that starts at a '/' and fits.
    for (std::size_t cp = length - std::min(length, tailMax); cp < length; ++cp) {
        if (path[starts[cp]] == '/') return "..." + std::string(path.substr(starts[cp]));
    }
    return "..." + std::string(path.substr(starts[length - tailMax]));
}

}  // namespace quorvane
