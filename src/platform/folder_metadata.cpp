/*
 * Stores a folder's custom icon as a GIO attribute, and reads or removes it again. The attribute
 * holds a file URI, so paths are converted on the way in and back on the way out. Setting and
 * removing share SetAttribute, while reading runs its own query; both paths give up early on an
 * empty folder name or when HasSessionBus finds no bus.
 */
#include "platform/folder_metadata.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/app_paths.h"

namespace quorvane::platform {
namespace {

constexpr const char* kCustomIcon = "metadata::custom-icon";

// unique_ptr skips its deleter for null, so a failed GLib call that returned null needs no check
// here.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

struct CharFree {
    void operator()(char* text) const { g_free(text); }
};

GPtr<GFile> FileFor(const std::string& path) { return GPtr<GFile>(g_file_new_for_path(path.c_str())); }

// One attribute call on `folder`: TYPE_INVALID removes the attribute.
bool SetAttribute(const std::string& folder, GFileAttributeType type, gpointer value) {
    if (folder.empty() || !HasSessionBus()) return false;
    auto file = FileFor(folder);
    GError* raw = nullptr;
    const bool done =
        g_file_set_attribute(file.get(), kCustomIcon, type, value, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &raw);
    // Takes ownership only after the call has filled raw; on success it stays null and nothing is
    // freed.
    std::unique_ptr<GError, ErrorFree> error(raw);
    return done;
}

}  // namespace

bool HasSessionBus() {
    // GLib would otherwise fall back to launching a bus of its own ("autolaunch:").
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A non-empty address is taken at its word; no connection is tried.
    if (address && *address) return true;
    const auto runtime = RuntimeFolder();
    if (!runtime) return false;
    struct stat st {};
    // Only a socket counts: with a runtime folder /run/user/1000, that is /run/user/1000/bus.
    return ::stat((*runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool SetFolderCustomIcon(const std::string& folder, const std::string& iconFile) {
    if (iconFile.empty()) return false;
    GError* raw = nullptr;
    std::unique_ptr<char, CharFree> uri(g_filename_to_uri(iconFile.c_str(), nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    return uri && SetAttribute(folder, G_FILE_ATTRIBUTE_TYPE_STRING, uri.get());
}

std::optional<std::string> GetFolderCustomIcon(const std::string& folder) {
    if (folder.empty() || !HasSessionBus()) return std::nullopt;
    auto file = FileFor(folder);
    GError* raw = nullptr;
    GPtr<GFileInfo> info(
        g_file_query_info(file.get(), kCustomIcon, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!info) return std::nullopt;
    const char* uri = g_file_info_get_attribute_string(info.get(), kCustomIcon);
    if (!uri || !*uri) return std::nullopt;
    // Null for a URI that is not a local file, which then reads as no icon.
    std::unique_ptr<char, CharFree> path(g_filename_from_uri(uri, nullptr, nullptr));
    if (!path) return std::nullopt;
    return std::string(path.get());
}

bool ClearFolderCustomIcon(const std::string& folder) {
    return SetAttribute(folder, G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr);
}

}  // namespace quorvane::platform
