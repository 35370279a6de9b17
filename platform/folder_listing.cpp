/*
 * Lists a folder through readdir, marks which entries are folders, and sorts the names in a
 * case-folding order that folder_order_less also offers for other name lists. DirOwner closes the
 * stream on every return path.
 */
#include "platform/folder_listing.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace platform {

namespace {

char
upper_ascii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

using DirOwner = std::unique_ptr<DIR, int (*)(DIR*)>;

} // namespace

bool
folder_order_less(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Only a..z are folded. Other bytes compare as unsigned values, so "_x" sorts after "Zx"
        // because '_' (0x5F) is above 'Z'.
        const auto ca = static_cast<unsigned char>(upper_ascii(a[i]));
        const auto cb = static_cast<unsigned char>(upper_ascii(b[i]));
        if (ca != cb) {
            return ca < cb;
        }
    }
    // On a shared prefix the shorter name sorts first: "ab" comes before "AbC".
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    // Names equal after folding fall back to byte order so the order is total: "A" comes before
    // "a".
    return a < b;
}

int
list_folder(const std::string& folder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    DirOwner dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        return 0;
    }
    // The base ends in one '/' so that base + name forms a path for stat.
    std::string base = folder;
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        FolderEntry item;
        item.name = entry->d_name;
        if (entry->d_type == DT_DIR) {
            item.is_folder = true;
        } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info {};
            item.is_folder =
                ::stat((base + item.name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back(std::move(item));
    }
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return folder_order_less(a.name, b.name);
    });
    return 1;
}

} // namespace platform
