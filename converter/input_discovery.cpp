#include "converter/input_discovery.h"

#include <vector>

#include "converter/options.h"
#include "converter/text_utils.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"

namespace converter {

namespace {

// Whether a path's last component ends in the extension ".xps", in any letter case. The extension
// runs from the last dot of the last component, so "a.xps.bak" and "report.xpsx" are not
// documents and a file named ".xps" is.
bool
has_document_extension(const std::string& path)
{
    return equals_ascii_ignoring_case(platform::split_path(path).extension, ".xps");
}

void
add_document(const std::string& path, const std::string& root)
{
    found_documents.push_back(path);
    document_roots.push_back(root);
}

// The walk below one folder. `ancestors` holds the identities of the folders on the current path
// of the walk: a folder met again through a link is not entered a second time, so a loop ends.
void
collect_tree_below(
    std::string& folder, const std::string& root, std::vector<platform::FolderIdentity>& ancestors)
{
    platform::FolderIdentity identity;
    const int identified = platform::folder_identity(folder, identity);
    if (identified) {
        for (const platform::FolderIdentity& ancestor : ancestors) {
            if (ancestor == identity) {
                return;
            }
        }
        ancestors.push_back(identity);
    }

    collect_folder_documents(folder, root);
    std::vector<platform::FolderEntry> entries;
    if (platform::list_folder(folder, entries)) {
        for (const platform::FolderEntry& entry : entries) {
            if (entry.is_folder) {
                std::string sub_folder = folder + entry.name;
                collect_tree_below(sub_folder, root, ancestors);
            }
        }
    }

    if (identified) {
        ancestors.pop_back();
    }
}

} // namespace

void
expand_input(const std::string& input)
{
    std::string absolute;
    if (!platform::make_absolute(input, absolute)) {
        return;
    }
    if (platform::file_opens_for_reading(absolute) && has_document_extension(absolute)) {
        add_document(absolute, named_document_root);
    }
    if (!platform::folder_is_enterable(absolute)) {
        return;
    }
    // The folder with its closing '/' is also the root of every document found below it.
    std::string folder = absolute;
    if (folder.back() != '/') {
        folder += '/';
    }
    const std::string root = folder;
    if (options.recurse == 1) {
        collect_tree_documents(folder, root);
    } else {
        collect_folder_documents(folder, root);
    }
}

void
collect_folder_documents(std::string& folder, const std::string& root)
{
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    std::vector<platform::FolderEntry> entries;
    if (!platform::list_folder(folder, entries)) {
        return;
    }
    for (const platform::FolderEntry& entry : entries) {
        if (!entry.is_folder && has_document_extension(entry.name)) {
            add_document(folder + entry.name, root);
        }
    }
}

void
collect_tree_documents(std::string& folder, const std::string& root)
{
    std::vector<platform::FolderIdentity> ancestors;
    collect_tree_below(folder, root, ancestors);
}

} // namespace converter
