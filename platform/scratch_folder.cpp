#include "platform/scratch_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/folder_listing.h"

namespace platform {

namespace {

// Creating a folder gives up after this many fresh names were lost to a race.
constexpr int create_attempts = 4;

constexpr int folder_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

class FdOwner {
public:
    explicit FdOwner(int fd) :
        fd_(fd)
    {
    }
    ~FdOwner()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FdOwner(const FdOwner&) = delete;
    FdOwner& operator=(const FdOwner&) = delete;

    int
    get() const
    {
        return fd_;
    }
    int
    release()
    {
        return std::exchange(fd_, -1);
    }

private:
    int fd_;
};

using DirOwner = std::unique_ptr<DIR, int (*)(DIR*)>;

std::string
with_slash(const std::string& folder)
{
    return (folder.empty() || folder.back() != '/') ? folder + "/" : folder;
}

bool
is_private_folder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

bool
same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporary folder's own test, on a stat result already taken.
int
temp_folder_problem(const std::string& folder, const struct stat& info, std::string& problem)
{
    if (!S_ISDIR(info.st_mode)) {
        problem = "The temporary folder " + folder + " is not a folder.";
        return 0;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        problem = "The temporary folder " + folder +
            " can be written by other users and has no sticky bit; no pages are written there."
            " Set TMPDIR to a private folder.";
        return 0;
    }
    return 1;
}

// Opens a folder by path and checks it as a temporary folder. -1 when it cannot be used.
int
open_temp_folder(const std::string& folder)
{
    FdOwner parent(::open(folder.c_str(), folder_open_flags));
    struct stat info {};
    std::string problem;
    if (parent.get() < 0 || ::fstat(parent.get(), &info) != 0 ||
        !temp_folder_problem(folder, info, problem)) {
        return -1;
    }
    return parent.release();
}

// Whether `name` in `parent_fd` is, right now and without following a link, the folder open on
// `fd`.
bool
name_leads_to(int parent_fd, const std::string& name, int fd)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 &&
        ::fstatat(parent_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(held, named);
}

// Lists the folder open on `fd` through a fresh descriptor of that same folder, which shares no
// read position (and no lock) with `fd`. Null when it cannot be read.
DirOwner
open_listing(int fd)
{
    const int listing_fd = ::openat(fd, ".", folder_open_flags);
    DIR* dir = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (dir == nullptr && listing_fd >= 0) {
        ::close(listing_fd);
    }
    return DirOwner(dir, &::closedir);
}

// Calls `visit(name)` for each regular file directly inside the folder open on `fd`. 0 when the
// folder cannot be read.
template <typename Visit>
int
for_each_regular_file(int fd, Visit visit)
{
    DirOwner dir = open_listing(fd);
    if (!dir) {
        return 0;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            regular = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode);
        }
        if (regular) {
            visit(entry->d_name);
        }
    }
    return 1;
}

void
delete_regular_files(int fd)
{
    for_each_regular_file(fd, [fd](const char* name) { ::unlinkat(fd, name, 0); });
}

// Empties the folder open on `fd` of its regular files and removes it by `name` in `parent_fd`,
// only while that name still leads to this very folder. 1 when it is gone.
int
empty_and_remove(int parent_fd, const std::string& name, int fd)
{
    delete_regular_files(fd);
    return name_leads_to(parent_fd, name, fd) &&
        ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// Opens `name` in `parent_fd` as a folder, never through a link, and checks that it is a private
// folder of this user. A folder just made may first get its mode set to 0700 (the umask may have
// taken bits from what mkdtemp asked for). -1 otherwise.
int
open_private_folder(int parent_fd, const std::string& name, bool just_made)
{
    FdOwner fd(::openat(parent_fd, name.c_str(), folder_open_flags | O_NOFOLLOW));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return -1;
    }
    if (just_made && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 07777) != 0700) {
        if (::fchmod(fd.get(), 0700) != 0 || ::fstat(fd.get(), &info) != 0) {
            return -1;
        }
    }
    return is_private_folder(info) ? fd.release() : -1;
}

bool
is_scratch_name(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
}

// Removes one candidate folder if no living run holds its lock. 1 when it was removed.
int
remove_if_stale(int parent_fd, const std::string& name)
{
    FdOwner fd(open_private_folder(parent_fd, name, false));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return 0;
    }
    // Between opening and locking, its owner may have finished and another run reused the name.
    if (!name_leads_to(parent_fd, name, fd.get())) {
        return 0;
    }
    return empty_and_remove(parent_fd, name, fd.get());
}

} // namespace

int
check_temp_folder(const std::string& temp_folder, std::string& problem)
{
    struct stat info {};
    if (::stat(temp_folder.c_str(), &info) != 0) {
        problem = "The temporary folder " + temp_folder +
            " cannot be used: " + std::strerror(errno) + ".";
        return 0;
    }
    return temp_folder_problem(temp_folder, info, problem);
}

ScratchFolder::~ScratchFolder()
{
    remove();
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept :
    path_(std::move(other.path_)),
    name_(std::move(other.name_)),
    fd_(std::exchange(other.fd_, -1)),
    parent_fd_(std::exchange(other.parent_fd_, -1)),
    owner_pid_(other.owner_pid_)
{
    other.path_.clear();
    other.name_.clear();
}

ScratchFolder&
ScratchFolder::operator=(ScratchFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        name_ = std::move(other.name_);
        fd_ = std::exchange(other.fd_, -1);
        parent_fd_ = std::exchange(other.parent_fd_, -1);
        owner_pid_ = other.owner_pid_;
        other.path_.clear();
        other.name_.clear();
    }
    return *this;
}

int
ScratchFolder::create(
    const std::string& temp_folder, const std::string& prefix, ScratchFolder& made)
{
    if (prefix.find('/') != std::string::npos) {
        return 0;
    }
    const std::string base = with_slash(temp_folder);
    FdOwner parent(open_temp_folder(base));
    if (parent.get() < 0) {
        return 0;
    }
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        std::string pattern = base + prefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return 0;
        }
        const std::string name = pattern.substr(base.size());
        // Lock before anything else, then make sure the name still leads to the folder locked: a
        // stale-folder cleaner of another run may have taken the empty folder meanwhile (it
        // removes only what it holds locked). A folder lost that way is left to that cleaner.
        FdOwner fd(open_private_folder(parent.get(), name, true));
        if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
            !name_leads_to(parent.get(), name, fd.get())) {
            continue;
        }
        ScratchFolder fresh;
        fresh.path_ = pattern + "/";
        fresh.name_ = name;
        fresh.fd_ = fd.release();
        fresh.parent_fd_ = parent.release();
        fresh.owner_pid_ = ::getpid();
        made = std::move(fresh);
        return 1;
    }
    return 0;
}

int
ScratchFolder::list_files(std::vector<std::string>& names) const
{
    names.clear();
    if (fd_ < 0 ||
        !for_each_regular_file(fd_, [&names](const char* name) { names.emplace_back(name); })) {
        return 0;
    }
    std::sort(names.begin(), names.end(), folder_order_less);
    return 1;
}

int
ScratchFolder::remove_file(const std::string& name) const
{
    if (fd_ < 0 || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos) {
        return 0;
    }
    return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

int
ScratchFolder::remove()
{
    if (fd_ < 0) {
        return 0;
    }
    const int gone = ::getpid() == owner_pid_ && empty_and_remove(parent_fd_, name_, fd_);
    close_descriptors();
    return gone;
}

void
ScratchFolder::close_descriptors()
{
    ::close(fd_);
    ::close(parent_fd_);
    fd_ = -1;
    parent_fd_ = -1;
    path_.clear();
    name_.clear();
}

int
remove_stale_scratch_folders(const std::string& temp_folder, const std::string& prefix)
{
    FdOwner parent(open_temp_folder(with_slash(temp_folder)));
    if (parent.get() < 0 || prefix.empty() || prefix.find('/') != std::string::npos) {
        return 0;
    }
    std::vector<std::string> candidates;
    {
        DirOwner dir = open_listing(parent.get());
        if (!dir) {
            return 0;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            if (is_scratch_name(entry->d_name, prefix)) {
                candidates.emplace_back(entry->d_name);
            }
        }
    }
    int removed = 0;
    for (const auto& name : candidates) {
        removed += remove_if_stale(parent.get(), name);
    }
    return removed;
}

} // namespace platform
