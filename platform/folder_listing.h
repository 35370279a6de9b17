#pragma once

#include <string>
#include <vector>

namespace platform {

struct FolderEntry {
    std::string name;
    bool is_folder = false; // a directory, or a link that leads to one
};

// Lists a folder's entries, without "." and "..", sorted by name compared case-insensitively
// (ASCII, folded to upper case as the original platform does), ties by bytes. Answers 0 when the
// folder cannot be listed.
int list_folder(const std::string& folder, std::vector<FolderEntry>& entries);

// The order of the listing, exposed for sorting other name lists the same way.
bool folder_order_less(const std::string& a, const std::string& b);

} // namespace platform
