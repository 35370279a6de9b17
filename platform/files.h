#pragma once

#include <cstdint>
#include <string>

namespace platform {

// File test: the path opens for reading as a file (never a directory; a named pipe never blocks).
int file_opens_for_reading(const std::string& path);

// Folder test: the path is a folder the process could make its current directory. The current
// directory itself is never changed.
int folder_is_enterable(const std::string& path);

// The current directory, with no trailing '/' unless it is the root. 0 when it is unknown.
int current_directory(std::string& folder);

// The device and inode of a folder, to recognise a folder met twice on one walk.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};
int folder_identity(const std::string& path, FolderIdentity& identity);

// What tells one file from another, and a file from its earlier self: device, inode, size,
// modification time and status-change time. The last one no user can set back, so a file
// rewritten in place with its size and modification time restored still differs.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
// 1 with the identity of the file the path names (links followed), 0 when there is none.
int file_identity(const std::string& path, FileIdentity& identity);

// Whether anything stands under the name: a file, a folder, or a link, also one that leads
// nowhere (links are not followed).
int entry_exists(const std::string& path);

// Thin wrappers: a positive answer for success, 0 for failure (errno is kept for the caller).
int make_folder(const std::string& path);
int remove_folder(const std::string& path);
int delete_file(const std::string& path);
int rename_file(const std::string& from, const std::string& to);

// Opens (creating with mode 0644 before umask) a file for appending and writes the bytes with one
// write. Only a regular file (or a link to one) is written: 0 for a named pipe, a device or a
// socket, without waiting, and 0 when the file cannot be opened or the write falls short.
int append_to_file(const std::string& path, const std::string& bytes);

} // namespace platform
