/*
 * Handles paths as text. It makes a path absolute by resolving "." and ".." against a base or the
 * current directory, splits a path into folder, name and extension, and tests for a leading '/'.
 * Only make_absolute reads the file system, and only for the current directory.
 */
#include "platform/paths.h"

#include <vector>

#include "platform/files.h"

namespace platform {

std::string
make_absolute_from(const std::string& base, const std::string& path)
{
    // An absolute path ignores the base. Doubled '/' from the join is harmless because empty parts
    // are skipped.
    const std::string joined = (!path.empty() && path[0] == '/') ? path : base + "/" + path;
    const bool trailing = !path.empty() && path.back() == '/';

    std::vector<std::string> parts;
    std::size_t at = 0;
    // The <= takes the text after the last '/' as a final part.
    while (at <= joined.size()) {
        std::size_t next = joined.find('/', at);
        if (next == std::string::npos) {
            next = joined.size();
        }
        std::string part = joined.substr(at, next - at);
        if (part == "..") {
            // ".." at the root is dropped, so "/../a" gives "/a".
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        at = next + 1;
    }

    std::string absolute;
    for (const auto& part : parts) {
        absolute += '/';
        absolute += part;
    }
    // With no parts left the result is the root, which already ends in '/', so no trailing '/' is
    // added to it.
    if (absolute.empty()) {
        return "/";
    }
    // A path that named a folder with its closing separator, or ended in "." or "..", keeps
    // naming that folder with a trailing separator only where it was written with one.
    if (trailing) {
        absolute += '/';
    }
    return absolute;
}

int
make_absolute(const std::string& path, std::string& absolute)
{
    if (path.empty()) {
        return 0;
    }
    std::string base = "/";
    // Only a relative path needs the current directory.
    if (path[0] != '/' && !current_directory(base)) {
        return 0;
    }
    absolute = make_absolute_from(base, path);
    return 1;
}

PathParts
split_path(const std::string& path)
{
    PathParts parts;
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    parts.folder = path.substr(0, name_start);
    const std::size_t dot = path.rfind('.');
    // A dot before the last '/' belongs to a folder, so "a.b/c" has no extension. A leading dot
    // starts the extension: ".rc" gives an empty name and extension ".rc".
    if (dot != std::string::npos && dot >= name_start) {
        parts.name = path.substr(name_start, dot - name_start);
        parts.extension = path.substr(dot);
    } else {
        parts.name = path.substr(name_start);
    }
    return parts;
}

int
has_absolute_form(const std::string& path)
{
    return !path.empty() && path[0] == '/' ? 1 : 0;
}

} // namespace platform
