/*
 * Thin POSIX wrappers that answer 1 or 0 instead of reporting errors. They test for readable files
 * and enterable folders, read the current directory, give stat-based identities that spot a file
 * or folder met before, and make, remove, rename and append. Each function opens and closes its
 * own descriptors, and none keeps state between calls.
 */
#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int
file_opens_for_reading(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO with no writer from blocking the open; the descriptor is used only
    // for fstat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat info {};
    // fstat on the open descriptor tests the very object that opened, so anything but a directory
    // counts, a pipe or a device included.
    const bool is_file = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return is_file ? 1 : 0;
}

int
folder_is_enterable(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return 0;
    }
    // X_OK on a directory is search permission, which chdir requires.
    return ::access(path.c_str(), X_OK) == 0 ? 1 : 0;
}

int
current_directory(std::string& folder)
{
    // getcwd fails with ERANGE while the buffer is too short, so the buffer doubles from 256 to
    // 512, 1024 and on until the path fits.
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            // Trims the buffer at the NUL that getcwd wrote.
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            folder = buffer;
            return 1;
        }
        if (errno != ERANGE) {
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int
folder_identity(const std::string& path, FolderIdentity& identity)
{
    // Reuses file_identity and drops its size and times, so a folder whose entries change keeps
    // one identity.
    FileIdentity full;
    if (!file_identity(path, full)) {
        return 0;
    }
    identity.device = full.device;
    identity.inode = full.inode;
    return 1;
}

int
file_identity(const std::string& path, FileIdentity& identity)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::int64_t>(info.st_size);
    // Seconds times 10^9 plus nanoseconds; an int64 holds this for about 292 years either side of
    // the epoch.
    identity.modified_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.changed_ns =
        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return 1;
}

int
entry_exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? 1 : 0;
}

int
make_folder(const std::string& path)
{
    return ::mkdir(path.c_str(), 0777) == 0 ? 1 : 0;
}

int
remove_folder(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0 ? 1 : 0;
}

int
delete_file(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 1 : 0;
}

int
rename_file(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
}

int
append_to_file(const std::string& path, const std::string& bytes)
{
    // Non-blocking, so that a named pipe neither waits for a reader (it fails to open without one)
    // nor blocks the write; no device becomes the controlling terminal. Only a regular file is
    // written: a pipe or a device that did open is closed untouched.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        return 0;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return 0;
    }
    // A short write counts as failure, though the bytes already written stay appended.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    return written == static_cast<ssize_t>(bytes.size()) ? 1 : 0;
}

} // namespace platform
