#include "engine/render_limits.h"

#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

namespace engine {

namespace {

// The most address space one worker gets: a 600 dpi Letter page needs about 130 MB.
constexpr std::int64_t max_worker_address_space = std::int64_t{4} << 30;
constexpr std::int64_t min_worker_address_space = std::int64_t{512} << 20;

int
read_positive_environment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    long value = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9' || value > 1000000) {
            return fallback;
        }
        value = value * 10 + (*at - '0');
    }
    return value > 0 ? static_cast<int>(value) : fallback;
}

int
usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::int64_t
physical_memory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? std::int64_t{pages} * size : std::int64_t{4} << 30;
}

// Free space of the temporary folder the caller renders into ($TMPDIR when absolute, else
// /tmp), -1 when unknown.
std::int64_t
temporary_free_space()
{
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || folder[0] != '/') {
        folder = "/tmp";
    }
    struct statvfs info {};
    if (statvfs(folder, &info) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
}

} // namespace

RenderLimits
read_render_limits()
{
    RenderLimits limits;
    int workers = read_positive_environment("PAGORAX_WORKERS", usable_cores());
    limits.workers = read_positive_environment("PAGORAX_RENDER_WORKERS", workers);
    limits.timeout_seconds = read_positive_environment("PAGORAX_RENDER_TIMEOUT", 120);
    limits.crash_page = read_positive_environment("PAGORAX_RENDER_CRASH_PAGE", 0);
    limits.trace = read_positive_environment("PAGORAX_RENDER_TRACE", 0);
    // Three quarters of the machine's memory, shared out among the workers.
    std::int64_t share = physical_memory() / 4 * 3 / limits.workers;
    share = share < max_worker_address_space ? share : max_worker_address_space;
    limits.worker_address_space =
        share > min_worker_address_space ? share : min_worker_address_space;
    limits.look_ahead = 2 * limits.workers;
    // On disk, the documents ahead hold at most the smaller of 1 GiB, an eighth of the
    // machine's memory and half the free space of the temporary folder, leaving the rest to the
    // document being written.
    std::int64_t disk = physical_memory() / 8;
    disk = disk < (std::int64_t{1} << 30) ? disk : std::int64_t{1} << 30;
    const std::int64_t free_space = temporary_free_space();
    if (free_space >= 0 && free_space / 2 < disk) {
        disk = free_space / 2;
    }
    limits.scratch_bytes = free_space > 0 ? free_space : 0;
    limits.scratch_bytes_ahead = disk;
    return limits;
}

} // namespace engine
