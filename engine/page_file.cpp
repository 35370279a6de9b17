/*
 * Renders one page into its BMP file so that the final name only appears once the file is
 * complete. write_page builds the final path from the request's pattern and writes into an unnamed
 * O_TMPFILE file in the page's folder. Where that open fails, it writes into the hidden name from
 * temporary_page_path instead. The file then gets that hidden name and is renamed over the final
 * path. A lack of space returns no_space without a message; other failures are reported on stderr
 * and return failed.
 */
#include "engine/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace engine {

namespace {

int
is_space_error(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// Whether the file system of `fd` has no room left: the write error may have been told without
// its errno.
int
file_system_full(int fd)
{
    struct statvfs info {};
    // Less than 1 MiB (1 << 20 bytes) available counts as full; a failed fstatvfs counts as not
    // full.
    return fstatvfs(fd, &info) == 0 && info.f_bavail * info.f_frsize < (std::uint64_t{1} << 20);
}

void
report_page_error(const RenderRequest& request, int page_number, int error)
{
    std::fprintf(
        stderr, "xps: %s: page %d: %s\n", request.input.c_str(), page_number, std::strerror(error));
}

} // namespace

std::string
temporary_page_path(const std::string& final_path, int page_number, pid_t worker)
{
    std::size_t slash = final_path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    // Final path "out/doc_0007.bmp", page 7 and worker 1234 give "out/.7.1234.part"; a path
    // without '/' gives ".7.1234.part".
    return folder + "." + std::to_string(page_number) + "." + std::to_string(worker) + ".part";
}

PageOutcome
write_page(
    RenderSession& session,
    const RenderRequest& request,
    int page_number,
    int crash_page,
    std::int64_t& bytes)
{
    bytes = 0;
    if (crash_page == page_number) {
        std::raise(SIGSEGV);
    }
    std::string final_path = format_page_path(request.pattern, page_number);
    std::string temporary = temporary_page_path(final_path, page_number, getpid());
    std::size_t slash = final_path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : final_path.substr(0, slash + 1);
    // Where the folder's file system cannot make unnamed files, this open fails and the named open
    // below takes over.
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    int unnamed = fd >= 0;
    if (!unnamed) {
        fd = open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        const int error = errno;
        if (is_space_error(error)) {
            return PageOutcome::no_space;
        }
        report_page_error(request, page_number, error);
        return PageOutcome::failed;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        return PageOutcome::failed;
    }
    // Cleared so that errno read after a stream error comes from the render's writes.
    errno = 0;
    int written = render_page_to_bmp(
        session, page_number - 1, request.x_dpi, request.y_dpi, file, final_path);
    int error = written == 0 && std::ferror(file) ? errno : 0;
    if (written != 0 && std::fflush(file) != 0) {
        error = errno;
        written = 0;
    }
    int no_space = written == 0 && std::ferror(file) &&
        (is_space_error(error) || file_system_full(fileno(file)));
    if (written != 0 && unnamed) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        // Linking through /proc/self/fd names the unnamed file, so the rename below works as in
        // the named case.
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            error = errno;
            no_space = is_space_error(error);
            written = 0;
            unnamed = 0;
        }
    }
    if (written != 0) {
        struct stat info {};
        bytes = fstat(fileno(file), &info) == 0 ? info.st_size : 0;
    }
    if (std::fclose(file) != 0 && written != 0) {
        error = errno;
        no_space = is_space_error(error);
        written = 0;
    }
    if (written != 0 && std::rename(temporary.c_str(), final_path.c_str()) != 0) {
        error = errno;
        written = 0;
    }
    if (written != 0) {
        return PageOutcome::written;
    }
    // The return value is ignored, also when the temporary name was never created.
    std::remove(temporary.c_str());
    if (no_space) {
        return PageOutcome::no_space;
    }
    if (error != 0) {
        report_page_error(request, page_number, error);
    }
    return PageOutcome::failed;
}

} // namespace engine
