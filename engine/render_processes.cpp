#include "engine/render_processes.h"

#include "engine/renderer.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#    define PAGORAX_SANITIZED 1
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
        __has_feature(memory_sanitizer)
#        define PAGORAX_SANITIZED 1
#    endif
#endif

namespace engine {

namespace {

#ifndef PAGORAX_SANITIZED
// Address space of one rendering child: a 600 dpi Letter page needs about 130 MB. Sanitizer
// builds reserve far more address space than they use, so they run without this cap.
constexpr rlim_t child_address_space = static_cast<rlim_t>(4) << 30;
#endif

// Exit codes of a child that ended by itself without finishing its pages.
constexpr int exit_open_failed = 3;
constexpr int exit_internal = 4;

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

double
now_seconds()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The temporary name of a page file: hidden, in the same folder, so the rename is atomic.
std::string
temporary_page_path(const std::string& final_path)
{
    size_t slash = final_path.rfind('/');
    size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    return final_path.substr(0, name_at) + "." + final_path.substr(name_at) + ".part";
}

void
write_record(int fd, int32_t value)
{
    const char* bytes = reinterpret_cast<const char*>(&value);
    size_t done = 0;
    while (done < sizeof value) {
        ssize_t wrote = write(fd, bytes + done, sizeof value - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            _exit(exit_internal);
        }
        done += static_cast<size_t>(wrote);
    }
}

void
limit_child_resources()
{
#ifndef PAGORAX_SANITIZED
    rlimit limit = {child_address_space, child_address_space};
    rlimit current = {};
    if (getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
        current.rlim_max < child_address_space) {
        limit.rlim_cur = limit.rlim_max = current.rlim_max;
    }
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// Renders pages first, first + step, ... and reports each one: +number when its file is
// complete under its final name, -number when it failed.
void
render_pages(
    const RenderRequest& request,
    const RenderLimits& limits,
    RenderSession& session,
    int first,
    int step,
    int pages,
    int fd)
{
    for (int page = first; page < pages; page += step) {
        if (limits.crash_page == page + 1) {
            std::raise(SIGSEGV);
        }
        std::string final_path = format_page_path(request.pattern, page + 1);
        std::string temporary = temporary_page_path(final_path);
        int written = render_page_to_bmp(session, page, request.x_dpi, request.y_dpi, temporary);
        if (written != 0 && std::rename(temporary.c_str(), final_path.c_str()) != 0) {
            std::perror(("xps: " + final_path).c_str());
            written = 0;
        }
        if (written == 0) {
            std::remove(temporary.c_str());
        }
        write_record(fd, written != 0 ? page + 1 : -(page + 1));
    }
}

// Reads the number of workers the parent chose; 0 when the parent is gone.
int
read_worker_count(int command_fd)
{
    int32_t value = 0;
    size_t done = 0;
    char* bytes = reinterpret_cast<char*>(&value);
    while (done < sizeof value) {
        ssize_t got = read(command_fd, bytes + done, sizeof value - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return 0;
        }
        done += static_cast<size_t>(got);
    }
    return value;
}

// The first worker: opens the document, reports its page count, learns how many workers share
// the pages and renders its share (pages 1, 1 + n, ...).
void
run_first_worker(const RenderRequest& request, const RenderLimits& limits, int fd, int command_fd)
{
    RenderSessionOwner session;
    int count = 0;
    if (open_render_session(request.input, 1, session) == 0 ||
        count_document_pages(*session, count) == 0) {
        _exit(exit_open_failed);
    }
    write_record(fd, count);
    int workers = read_worker_count(command_fd);
    if (workers > 0) {
        render_pages(request, limits, *session, 0, workers, count, fd);
    }
    _exit(0);
}

// Worker `first` of `step`: renders pages first + 1, first + 1 + step, ...
void
run_other_worker(
    const RenderRequest& request,
    const RenderLimits& limits,
    int first,
    int step,
    int pages,
    int fd)
{
    RenderSessionOwner session;
    if (open_render_session(request.input, 1, session) == 0) {
        _exit(exit_open_failed);
    }
    render_pages(request, limits, *session, first, step, pages, fd);
    _exit(0);
}

// One child process as the parent sees it.
struct Child {
    pid_t pid = -1;
    int fd = -1;
    double last_progress = 0;
    std::string pending; // bytes of a record not yet complete
    int status = 0;
    int timed_out = 0;
};

// Forks a child that runs `body` with the write end of its report pipe and the read end of its
// command pipe (-1 unless `command` is given, which then receives the write end). Answers 1,
// or 0.
int
start_child(Child& child, const std::function<void(int, int)>& body, int* command = nullptr)
{
    int fds[2];
    int commands[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("xps: pipe");
        return 0;
    }
    // The command channel is a socket so that writing to a worker that is gone answers an error
    // instead of raising SIGPIPE in the caller.
    if (command != nullptr && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
        std::perror("xps: socketpair");
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("xps: fork");
        for (int fd : {fds[0], fds[1], commands[0], commands[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return 0;
    }
    if (pid == 0) {
        close(fds[0]);
        if (commands[1] >= 0) {
            close(commands[1]);
        }
        limit_child_resources();
        try {
            body(fds[1], commands[0]);
        } catch (...) {
        }
        _exit(exit_internal);
    }
    close(fds[1]);
    if (command != nullptr) {
        close(commands[0]);
        *command = commands[1];
    }
    child.pid = pid;
    child.fd = fds[0];
    child.last_progress = now_seconds();
    return 1;
}

void
reap_child(Child& child)
{
    if (child.fd >= 0) {
        close(child.fd);
        child.fd = -1;
    }
    while (waitpid(child.pid, &child.status, 0) < 0 && errno == EINTR) {
    }
}

// Waits for every child, handing each complete record to `on_record(child index, value)`; a
// child that reports nothing for `timeout_seconds` is killed. Returns when all have ended, or
// as soon as `on_record` answers 0.
void
watch_children(
    std::vector<Child>& children,
    int timeout_seconds,
    const std::function<int(size_t, int32_t)>& on_record)
{
    for (;;) {
        std::vector<pollfd> polled;
        std::vector<size_t> owners;
        double now = now_seconds();
        double wait = timeout_seconds;
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i].fd < 0) {
                continue;
            }
            polled.push_back({children[i].fd, POLLIN, 0});
            owners.push_back(i);
            double left = children[i].last_progress + timeout_seconds - now;
            wait = left < wait ? left : wait;
        }
        if (polled.empty()) {
            return;
        }
        int wait_ms = wait > 0 ? static_cast<int>(wait * 1000) + 1 : 0;
        int ready = poll(polled.data(), polled.size(), wait_ms);
        if (ready < 0 && errno != EINTR) {
            std::perror("xps: poll");
        }
        now = now_seconds();
        for (size_t p = 0; p < polled.size(); ++p) {
            Child& child = children[owners[p]];
            if (ready > 0 && polled[p].revents != 0) {
                char buffer[256];
                ssize_t got = read(child.fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    reap_child(child);
                    continue;
                }
                child.pending.append(buffer, static_cast<size_t>(got));
                while (child.pending.size() >= sizeof(int32_t)) {
                    int32_t value = 0;
                    std::memcpy(&value, child.pending.data(), sizeof value);
                    child.pending.erase(0, sizeof value);
                    child.last_progress = now;
                    if (on_record(owners[p], value) == 0) {
                        return;
                    }
                }
            } else if (now - child.last_progress >= timeout_seconds) {
                kill(child.pid, SIGKILL);
                child.timed_out = 1;
                reap_child(child);
            }
        }
    }
}

// Explains how a child ended when it did not finish its work.
void
report_child_end(const Child& child, const char* doing, int timeout_seconds)
{
    if (child.timed_out != 0) {
        std::fprintf(
            stderr, "xps: %s made no progress for %d seconds; stopped\n", doing, timeout_seconds);
    } else if (WIFSIGNALED(child.status)) {
        std::fprintf(
            stderr,
            "xps: %s crashed (signal %d, %s)\n",
            doing,
            WTERMSIG(child.status),
            strsignal(WTERMSIG(child.status)));
    } else if (WIFEXITED(child.status) && WEXITSTATUS(child.status) != exit_open_failed) {
        std::fprintf(
            stderr, "xps: %s ended early (exit code %d)\n", doing, WEXITSTATUS(child.status));
    }
}

} // namespace

RenderLimits
read_render_limits()
{
    RenderLimits limits;
    limits.workers = read_positive_environment("PAGORAX_RENDER_WORKERS", usable_cores());
    limits.timeout_seconds = read_positive_environment("PAGORAX_RENDER_TIMEOUT", 120);
    limits.crash_page = read_positive_environment("PAGORAX_RENDER_CRASH_PAGE", 0);
    return limits;
}

int
render_document(const RenderRequest& request, const RenderLimits& limits)
{
    // The first worker opens the document and reports its page count before anything else.
    std::vector<Child> children(1);
    int command = -1;
    if (start_child(
            children[0],
            [&](int fd, int command_fd) { run_first_worker(request, limits, fd, command_fd); },
            &command) == 0) {
        return 0;
    }
    int pages = -1;
    watch_children(children, limits.timeout_seconds, [&](size_t, int32_t value) {
        pages = value;
        return 0;
    });
    int workers = pages > 0 ? (limits.workers < pages ? limits.workers : pages) : 0;
    int32_t message = workers;
    if (pages >= 0 &&
        send(command, &message, sizeof message, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof message)) {
        workers = 0;
    }
    close(command);
    if (workers == 0) {
        if (children[0].fd >= 0) {
            watch_children(children, limits.timeout_seconds, [](size_t, int32_t) { return 1; });
        }
        if (pages < 0) {
            report_child_end(children[0], "opening the document", limits.timeout_seconds);
        } else if (pages == 0) {
            std::fprintf(stderr, "xps: the document has no pages\n");
        } else {
            report_child_end(children[0], "rendering page 1", limits.timeout_seconds);
        }
        return 0;
    }

    children.resize(static_cast<size_t>(workers));
    // The page each worker renders next; it advances by `workers` with every report.
    std::vector<int> next_page(children.size());
    for (int k = 1; k < workers; ++k) {
        size_t index = static_cast<size_t>(k);
        next_page[index] = k;
        if (start_child(children[index], [&](int fd, int) {
                run_other_worker(request, limits, k, workers, pages, fd);
            }) == 0) {
            next_page[index] = pages;
        }
    }
    int completed = 0;
    watch_children(children, limits.timeout_seconds, [&](size_t index, int32_t value) {
        if (value > 0) {
            ++completed;
        }
        next_page[index] += workers;
        return 1;
    });
    for (size_t index = 0; index < children.size(); ++index) {
        if (next_page[index] >= pages || children[index].pid < 0) {
            continue;
        }
        // The worker ended before its last page: its page in progress is not written.
        std::string final_path = format_page_path(request.pattern, next_page[index] + 1);
        std::remove(temporary_page_path(final_path).c_str());
        std::string doing = "rendering page " + std::to_string(next_page[index] + 1);
        report_child_end(children[index], doing.c_str(), limits.timeout_seconds);
    }
    if (completed != pages) {
        std::fprintf(stderr, "xps: %d of %d pages written\n", completed, pages);
        return 0;
    }
    return 1;
}

} // namespace engine
