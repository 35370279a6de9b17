#include "pixwell/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pixwell/diagnostics.h"

namespace pixwell {

namespace {

int
fail(const std::string& path, const char* what, int error)
{
    note_failure(std::string(what) + " " + path + ": " + std::strerror(error));
    return 0;
}

// The process's file mode mask. umask() reads it only by replacing it, which a file created on
// another thread in between would see, so it is read from /proc; umask() under a lock is the
// fallback where /proc does not show it.
mode_t
current_umask()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

OutputFile::~OutputFile()
{
    abandon();
}

int
OutputFile::open(const std::string& final_path)
{
    abandon();
    if (final_path.empty() || final_path.back() == '/') {
        note_failure("no output file name");
        return 0;
    }
    final_path_ = final_path;
    const std::size_t slash = final_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    std::string pattern = folder + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return fail(final_path, "cannot create a file for", errno);
    temp_path_ = pattern;
    if (::fchmod(fd, 0644 & ~current_umask()) != 0) {
        const int error = errno;
        ::close(fd);
        abandon();
        return fail(final_path, "cannot set the mode of", error);
    }
    stream_ = ::fdopen(fd, "wb+");
    if (stream_ == nullptr) {
        const int error = errno;
        ::close(fd);
        abandon();
        return fail(final_path, "cannot open", error);
    }
    std::setvbuf(stream_, nullptr, _IOFBF, 1 << 18);
    return 1;
}

int
OutputFile::write(const void* data, std::size_t size)
{
    if (stream_ == nullptr)
        return 0;
    return size == 0 || std::fwrite(data, 1, size, stream_) == size ? 1 : 0;
}

int
OutputFile::commit()
{
    if (stream_ == nullptr)
        return 0;
    int error = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
        error = errno ? errno : EIO;
    if (error == 0 && ::fsync(fileno(stream_)) != 0)
        error = errno;
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (error == 0 && closed != 0)
        error = errno;
    if (error == 0 && std::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
        error = errno;
    if (error != 0) {
        abandon();
        return fail(final_path_, "cannot write", error);
    }
    temp_path_.clear();
    return 1;
}

void
OutputFile::abandon()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}

} // namespace pixwell
