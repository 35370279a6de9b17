#include "pixwell/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pixwell/diagnostics.h"

namespace pixwell {

namespace {

// Attempts at a free temporary name before giving up.
constexpr int name_attempts = 100;

int
fail(const std::string& path, const char* what, int error)
{
    note_failure(std::string(what) + " " + path + ": " + std::strerror(error));
    return 0;
}

// Random bytes from the kernel, or where it has none to give, a mix of the clock, the process
// and a counter: enough to make a clash of names unlikely, and a clash only costs another try.
void
fill_random(unsigned char* bytes, std::size_t count)
{
    if (::getrandom(bytes, count, GRND_NONBLOCK) == static_cast<ssize_t>(count)) {
        return;
    }
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = static_cast<std::uint64_t>(now.tv_nsec) ^
        (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
        (static_cast<std::uint64_t>(::getpid()) << 40) ^ counter.fetch_add(1);
    for (std::size_t i = 0; i < count; ++i) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t mixed = state;
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
        bytes[i] = static_cast<unsigned char>(mixed ^ (mixed >> 31));
    }
}

// A temporary name for a file beside the final name `name`, as long as that name up to 16
// characters so that it fits wherever the final name fits: a dot and random letters and digits,
// or for a final name under 5 characters random characters only (never the final name itself).
std::string
temporary_name(const std::string& name)
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t length = std::min<std::size_t>(name.size(), 16);
    std::string temp;
    do {
        unsigned char random[16];
        fill_random(random, length);
        temp = length >= 5 ? "." : "";
        while (temp.size() < length) {
            temp += alphabet[random[temp.size()] % (sizeof alphabet - 1)];
        }
    } while (temp == name);
    return temp;
}

// Errors with which a file system or kernel says it cannot make an unnamed file.
bool
unnamed_unsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

std::string
descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Puts the complete file `from` under `to` when `to` does not exist; EEXIST when it does.
int
move_without_replacing(const std::string& from, const std::string& to, bool by_link)
{
    if (!by_link) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return errno;
        }
    }
    // Without the flag: a hard link fails on an existing name, then the temporary name goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

} // namespace

OutputFile::~OutputFile()
{
    abandon();
}

int
OutputFile::open(const std::string& final_path, Existing existing)
{
    abandon();
    if (final_path.empty() || final_path.back() == '/') {
        note_failure("no output file name");
        return 0;
    }
    final_path_ = final_path;
    existing_ = existing;
    const std::size_t slash = final_path.rfind('/');
    folder_ = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    name_ = final_path.substr(folder_.size());
    const int opened = method_ == Method::best ? open_unnamed() : -1;
    if (opened == 0) {
        return 0;
    }
    if (opened < 0 && !open_named()) {
        return 0;
    }
    std::setvbuf(stream_, nullptr, _IOFBF, 1 << 18);
    return 1;
}

// 1 when the unnamed file is open, 0 on failure, -1 when the system cannot make one here.
int
OutputFile::open_unnamed()
{
    const int fd =
        ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        return unnamed_unsupported(errno) ? -1
                                          : fail(final_path_, "cannot create a file for", errno);
    }
    struct stat info {};
    if (::stat(descriptor_path(fd).c_str(), &info) != 0) {
        ::close(fd); // without /proc it could never be linked into place
        return -1;
    }
    // The stream has a descriptor of its own, so that closing it (and seeing its errors) leaves
    // the file open for linking.
    const int stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    stream_ = stream_fd < 0 ? nullptr : ::fdopen(stream_fd, "wb+");
    if (stream_ == nullptr) {
        const int error = errno;
        if (stream_fd >= 0) {
            ::close(stream_fd);
        }
        ::close(fd);
        return fail(final_path_, "cannot open", error);
    }
    unnamed_fd_ = fd;
    return 1;
}

int
OutputFile::open_named()
{
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < name_attempts; ++attempt) {
        temp_path_ = folder_ + temporary_name(name_);
        fd = ::open(temp_path_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        temp_path_.clear();
        return fail(final_path_, "cannot create a file for", error);
    }
    stream_ = ::fdopen(fd, "wb+");
    if (stream_ == nullptr) {
        const int error = errno;
        ::close(fd);
        abandon();
        return fail(final_path_, "cannot open", error);
    }
    return 1;
}

int
OutputFile::write(const void* data, std::size_t size)
{
    if (stream_ == nullptr) {
        return 0;
    }
    return size == 0 || std::fwrite(data, 1, size, stream_) == size ? 1 : 0;
}

int
OutputFile::commit()
{
    if (stream_ == nullptr) {
        return 0;
    }
    int error = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
        error = errno ? errno : EIO;
    }
    if (error == 0 && ::fsync(fileno(stream_)) != 0) {
        error = errno;
    }
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (error == 0 && closed != 0) {
        error = errno;
    }
    if (error == 0) {
        error = unnamed_fd_ >= 0 ? link_unnamed() : place_named();
    }
    abandon();
    if (error == EEXIST && existing_ == Existing::keep) {
        note_name_taken(final_path_ + " exists already");
        return 0;
    }
    return error == 0 ? 1 : fail(final_path_, "cannot write", error);
}

// Gives the unnamed file its final name; an errno value, or 0 once it is there.
int
OutputFile::link_unnamed()
{
    const std::string source = descriptor_path(unnamed_fd_);
    const auto link_to = [&source](const std::string& name) {
        return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0
            ? 0
            : errno;
    };
    if (existing_ == Existing::keep) {
        return link_to(final_path_);
    }
    // A name of its own first, then over the final name in one step.
    int error = EEXIST;
    for (int attempt = 0; error == EEXIST && attempt < name_attempts; ++attempt) {
        temp_path_ = folder_ + temporary_name(name_);
        error = link_to(temp_path_);
    }
    if (error != 0) {
        temp_path_.clear();
        return error;
    }
    return place_named();
}

// Moves the named temporary file to the final name; an errno value, or 0 once it is there.
int
OutputFile::place_named()
{
    int error = 0;
    if (existing_ == Existing::replace) {
        error = std::rename(temp_path_.c_str(), final_path_.c_str()) == 0 ? 0 : errno;
    } else {
        error = move_without_replacing(temp_path_, final_path_, method_ == Method::named_by_link);
    }
    if (error == 0) {
        temp_path_.clear();
    }
    return error;
}

void
OutputFile::abandon()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (unnamed_fd_ >= 0) {
        ::close(unnamed_fd_);
        unnamed_fd_ = -1;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}

} // namespace pixwell
