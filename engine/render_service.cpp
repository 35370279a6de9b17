#include "engine/render_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "engine/command_line.h"
#include "engine/renderer.h"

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

// The most address space one worker gets: a 600 dpi Letter page needs about 130 MB.
constexpr std::int64_t max_worker_address_space = std::int64_t{4} << 30;
constexpr std::int64_t min_worker_address_space = std::int64_t{512} << 20;

// Exit codes of a worker that ended by itself without finishing its work.
constexpr int exit_open_failed = 3;
constexpr int exit_internal = 4;

// Messages, each one packet of a sequenced-packet socket: a header, then for a submission the
// interpreter's arguments, each ended by a zero byte.
enum MessageKind : std::int32_t {
    // caller to service
    message_submit = 1,
    message_submit_first = 2,
    message_consumed = 3,
    message_release = 4,
    // worker to service: the page count after opening, then one report per page
    message_count = 10,
    message_page = 11,
    // service to worker
    message_render = 20,
};

struct Header {
    std::int32_t kind = 0;
    std::int32_t document = 0;
    std::int32_t value = 0;
    std::int32_t ok = 0;
};

constexpr std::size_t max_message = 1 << 16;

// A render request as one payload: the two resolutions, then the input path and the pattern's
// three texts, each ended by a zero byte.
std::string
encode_request(const RenderRequest& request)
{
    std::string payload(reinterpret_cast<const char*>(&request.x_dpi), sizeof request.x_dpi);
    payload.append(reinterpret_cast<const char*>(&request.y_dpi), sizeof request.y_dpi);
    for (const std::string* text :
         {&request.input,
          &request.pattern.before,
          &request.pattern.directive,
          &request.pattern.after}) {
        payload += *text;
        payload += '\0';
    }
    return payload;
}

int
decode_request(const std::string& payload, RenderRequest& request)
{
    std::size_t at = sizeof request.x_dpi + sizeof request.y_dpi;
    if (payload.size() < at) {
        return 0;
    }
    std::memcpy(&request.x_dpi, payload.data(), sizeof request.x_dpi);
    std::memcpy(&request.y_dpi, payload.data() + sizeof request.x_dpi, sizeof request.y_dpi);
    for (std::string* text :
         {&request.input,
          &request.pattern.before,
          &request.pattern.directive,
          &request.pattern.after}) {
        std::size_t end = payload.find('\0', at);
        if (end == std::string::npos) {
            return 0;
        }
        text->assign(payload, at, end - at);
        at = end + 1;
    }
    return at == payload.size() && request.x_dpi > 0 && request.y_dpi > 0;
}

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

double
now_seconds()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int
send_packet(int fd, const Header& header, const char* payload = nullptr, std::size_t size = 0)
{
    std::string packet(reinterpret_cast<const char*>(&header), sizeof header);
    if (payload != nullptr) {
        packet.append(payload, size);
    }
    for (;;) {
        ssize_t sent = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        return sent == static_cast<ssize_t>(packet.size()) ? 1 : 0;
    }
}

// Reads one packet: 1 with the header (and payload, when asked for), 0 at the end of the
// stream or on an error.
int
read_packet(int fd, Header& header, std::string* payload = nullptr)
{
    std::vector<char> buffer(payload != nullptr ? max_message : sizeof header);
    for (;;) {
        ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < static_cast<ssize_t>(sizeof header)) {
            return 0;
        }
        std::memcpy(&header, buffer.data(), sizeof header);
        if (payload != nullptr) {
            payload->assign(
                buffer.data() + sizeof header, static_cast<size_t>(got) - sizeof header);
        }
        return 1;
    }
}

// Ends the calling child with its parent: the kernel kills it when the parent exits, and a
// parent that is already gone is noticed at once.
void
end_with_parent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(exit_internal);
    }
}

// Keeps standard input, output and error and `fd`, which becomes descriptor 3.
int
keep_only_descriptor(int fd)
{
    if (fd != 3) {
        if (dup2(fd, 3) < 0) {
            _exit(exit_internal);
        }
    }
    close_range(4, ~0U, 0);
    return 3;
}

// Forks a child joined to this process by a sequenced-packet socket, and sets `fd` to this
// process's end of it. The child ends with its parent and keeps, besides standard input, output
// and error, only its own end, which it gets in `fd`. Answers the child's pid in the parent, 0
// in the child, or -1 with a message.
pid_t
fork_connected(int& fd)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("xps: socketpair");
        return -1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("xps: fork");
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        end_with_parent(parent);
        fd = keep_only_descriptor(fds[1]);
        return 0;
    }
    close(fds[1]);
    fd = fds[0];
    return pid;
}

void
reset_signals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) {
        std::signal(signal_number, SIG_DFL);
    }
}

void
limit_address_space([[maybe_unused]] std::int64_t bytes)
{
#ifndef PAGORAX_SANITIZED
    // Sanitizer builds reserve far more address space than they use, so they run without it.
    if (bytes <= 0) {
        return;
    }
    rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    rlimit current = {};
    if (getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
        current.rlim_max < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max = current.rlim_max;
    }
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// The temporary name of a page while it is written: short, so that it fits wherever the final
// name fits, and hidden in the same folder, so that the rename is atomic.
std::string
temporary_page_path(const std::string& final_path, int page_number, pid_t worker)
{
    std::size_t slash = final_path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    return folder + "." + std::to_string(page_number) + "." + std::to_string(worker) + ".part";
}

// Renders one page into its file. An unnamed file in the page's folder holds the pixels until
// they are complete; where the file system has none, a hidden temporary name does.
int
write_page(
    RenderSession& session,
    const RenderRequest& request,
    const RenderLimits& limits,
    int page_number)
{
    if (limits.crash_page == page_number) {
        std::raise(SIGSEGV);
    }
    std::string final_path = format_page_path(request.pattern, page_number);
    std::string temporary = temporary_page_path(final_path, page_number, getpid());
    std::size_t slash = final_path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : final_path.substr(0, slash + 1);
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    int unnamed = fd >= 0;
    if (!unnamed) {
        fd = open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        std::perror(("xps: " + final_path).c_str());
        return 0;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        return 0;
    }
    int written = render_page_to_bmp(
        session, page_number - 1, request.x_dpi, request.y_dpi, file, final_path);
    if (written != 0 && std::fflush(file) != 0) {
        std::perror(("xps: " + final_path).c_str());
        written = 0;
    }
    if (written != 0 && unnamed) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            std::perror(("xps: " + final_path).c_str());
            written = 0;
            unnamed = 0;
        }
    }
    if (std::fclose(file) != 0) {
        written = 0;
    }
    if (written != 0 && std::rename(temporary.c_str(), final_path.c_str()) != 0) {
        std::perror(("xps: " + final_path).c_str());
        written = 0;
    }
    if (written == 0) {
        std::remove(temporary.c_str());
    }
    return written;
}

// A worker: opens the document, reports its page count, then renders each page it is sent
// until the service closes its end.
[[noreturn]] void
run_worker(const RenderRequest& request, const RenderLimits& limits, int fd)
{
    RendererOwner renderer;
    RenderSessionOwner session;
    int count = 0;
    if (make_renderer(renderer) == 0 ||
        open_render_session(*renderer, request.input, 1, session) == 0 ||
        count_document_pages(*session, count) == 0) {
        _exit(exit_open_failed);
    }
    Header header;
    header.kind = message_count;
    header.value = count;
    if (send_packet(fd, header) == 0) {
        _exit(0);
    }
    while (read_packet(fd, header) != 0) {
        if (header.kind != message_render || header.value < 1 || header.value > count) {
            _exit(exit_internal);
        }
        Header report;
        report.kind = message_page;
        report.value = header.value;
        report.ok = write_page(*session, request, limits, header.value);
        if (send_packet(fd, report) == 0) {
            _exit(0);
        }
    }
    _exit(0);
}

// What the service knows of one page.
enum PageState : unsigned char { page_waiting, page_rendering, page_done, page_failed };

struct Document {
    std::int32_t id = 0;
    RenderRequest request;
    int pages = -1;                  // -1 until a worker has opened it
    std::vector<PageState> state;    // by page index
    std::vector<std::int64_t> bytes; // size of each finished page file not yet taken away
    int next = 0;                    // lowest page index that may still be waiting
    int waiting = 0;                 // pages no worker has taken yet
    int rendering = 0;               // pages with a worker on them
    int held = 0;                    // finished pages not yet taken away
    std::int64_t held_bytes = 0;     // their size
    int written = 0;
    int failed = 0;
    int workers = 0;
    int opening = 0;         // workers that have not yet reported the page count
    int no_more_workers = 0; // a later worker could not open it: the ones it has go on
    int ended = 0;
};

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::int32_t document = 0;
    int opening = 1;
    int page = 0; // page number being rendered, 0 when idle
    double since = 0;
    int timed_out = 0;
};

class Service {
public:
    Service(int caller, const RenderLimits& limits) :
        caller_(caller),
        limits_(limits)
    {
    }

    [[noreturn]] void run();

private:
    Document* find(std::int32_t id);
    void handle_caller();
    void handle_worker(Worker& worker);
    void reap(Worker& worker);
    void schedule();
    int fork_worker(Document& document);
    void assign(Worker& worker, Document& document);
    void page_finished(Document& document, int page_number, int ok, const Worker* worker);
    void check_end(Document& document);
    void report(RenderEventKind kind, std::int32_t document, std::int32_t value, std::int32_t ok);
    void quit_idle_workers();
    int ahead_allowed(std::int64_t more_bytes) const;
    std::size_t head_index() const;
    [[noreturn]] void shut_down();

    int caller_;
    RenderLimits limits_;
    std::deque<Document> documents_;
    std::vector<Worker> workers_;
    std::int64_t last_page_bytes_ = 0;
};

Document*
Service::find(std::int32_t id)
{
    for (Document& document : documents_) {
        if (document.id == id) {
            return &document;
        }
    }
    return nullptr;
}

void
Service::report(RenderEventKind kind, std::int32_t document, std::int32_t value, std::int32_t ok)
{
    Header header;
    header.kind = static_cast<std::int32_t>(kind);
    header.document = document;
    header.value = value;
    header.ok = ok;
    if (send_packet(caller_, header) == 0) {
        shut_down();
    }
}

[[noreturn]] void
Service::shut_down()
{
    for (Worker& worker : workers_) {
        kill(worker.pid, SIGKILL);
    }
    for (Worker& worker : workers_) {
        close(worker.fd);
        while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    _exit(0);
}

void
Service::handle_caller()
{
    Header header;
    std::string payload;
    if (read_packet(caller_, header, &payload) == 0) {
        shut_down();
    }
    if (header.kind == message_submit || header.kind == message_submit_first) {
        Document document;
        document.id = header.document;
        if (decode_request(payload, document.request) == 0) {
            report(RenderEventKind::page_count, header.document, -1, 0);
            report(RenderEventKind::document_end, header.document, 0, 0);
            return;
        }
        if (header.kind == message_submit_first) {
            documents_.push_front(std::move(document));
        } else {
            documents_.push_back(std::move(document));
        }
    } else if (header.kind == message_consumed) {
        Document* document = find(header.document);
        if (document != nullptr && header.value >= 1 && header.value <= document->pages) {
            std::size_t index = static_cast<std::size_t>(header.value - 1);
            if (document->bytes[index] >= 0 && document->state[index] == page_done) {
                document->held_bytes -= document->bytes[index];
                document->bytes[index] = -1;
                --document->held;
            }
        }
    } else if (header.kind == message_release) {
        // Its workers end before the caller hears of it, so none writes into its folder after.
        for (Worker& worker : workers_) {
            if (worker.document == header.document && worker.fd >= 0) {
                kill(worker.pid, SIGKILL);
                close(worker.fd);
                worker.fd = -1;
                while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
        }
        for (auto it = documents_.begin(); it != documents_.end(); ++it) {
            if (it->id == header.document) {
                documents_.erase(it);
                break;
            }
        }
        report(RenderEventKind::released, header.document, 0, 0);
    }
}

void
Service::page_finished(Document& document, int page_number, int ok, const Worker* worker)
{
    std::size_t index = static_cast<std::size_t>(page_number - 1);
    if (document.state[index] != page_rendering) {
        return;
    }
    --document.rendering;
    if (ok != 0) {
        struct stat info {};
        std::string path = format_page_path(document.request.pattern, page_number);
        std::int64_t size = ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
        document.state[index] = page_done;
        document.bytes[index] = size;
        last_page_bytes_ = size;
        ++document.held;
        document.held_bytes += size;
        ++document.written;
    } else {
        document.state[index] = page_failed;
        ++document.failed;
        if (worker != nullptr) {
            std::remove(temporary_page_path(
                            format_page_path(document.request.pattern, page_number),
                            page_number,
                            worker->pid)
                            .c_str());
        }
    }
    report(RenderEventKind::page, document.id, page_number, ok);
}

void
Service::check_end(Document& document)
{
    if (document.ended != 0) {
        return;
    }
    if (document.pages < 0) {
        if (document.workers > 0) {
            return;
        }
        // Nobody could open it.
        document.ended = 1;
        report(RenderEventKind::page_count, document.id, -1, 0);
        report(RenderEventKind::document_end, document.id, 0, 0);
        return;
    }
    if (document.workers == 0 && document.no_more_workers != 0) {
        // Nobody is left who can open it: its waiting pages cannot be rendered.
        for (int index = document.next; index < document.pages; ++index) {
            if (document.state[static_cast<std::size_t>(index)] == page_waiting) {
                document.state[static_cast<std::size_t>(index)] = page_failed;
                --document.waiting;
                ++document.failed;
                report(RenderEventKind::page, document.id, index + 1, 0);
            }
        }
        document.next = document.pages;
    }
    if (document.written + document.failed < document.pages) {
        return;
    }
    document.ended = 1;
    if (document.pages == 0) {
        std::fprintf(stderr, "xps: the document has no pages\n");
    } else if (document.failed > 0) {
        std::fprintf(stderr, "xps: %d of %d pages written\n", document.written, document.pages);
    }
    report(
        RenderEventKind::document_end,
        document.id,
        document.pages > 0 && document.failed == 0 ? 1 : 0,
        0);
}

// Explains how a worker ended when it did not finish its work.
void
report_worker_end(const Worker& worker, int status, const std::string& doing, int timeout)
{
    if (worker.timed_out != 0) {
        std::fprintf(
            stderr, "xps: %s made no progress for %d seconds; stopped\n", doing.c_str(), timeout);
    } else if (WIFSIGNALED(status)) {
        std::fprintf(
            stderr,
            "xps: %s crashed (signal %d, %s)\n",
            doing.c_str(),
            WTERMSIG(status),
            strsignal(WTERMSIG(status)));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != exit_open_failed) {
        std::fprintf(
            stderr, "xps: %s ended early (exit code %d)\n", doing.c_str(), WEXITSTATUS(status));
    }
}

void
Service::reap(Worker& worker)
{
    close(worker.fd);
    worker.fd = -1;
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    Document* document = worker.document != 0 ? find(worker.document) : nullptr;
    if (document == nullptr) {
        return;
    }
    --document->workers;
    if (worker.opening != 0) {
        --document->opening;
        if (document->pages >= 0) {
            // The document opened before, in another worker: this one is not needed again.
            document->no_more_workers = 1;
        } else if (document->workers == 0) {
            report_worker_end(worker, status, "opening the document", limits_.timeout_seconds);
        }
    } else if (worker.page != 0) {
        report_worker_end(
            worker,
            status,
            "rendering page " + std::to_string(worker.page),
            limits_.timeout_seconds);
        page_finished(*document, worker.page, 0, &worker);
    }
    check_end(*document);
}

void
Service::handle_worker(Worker& worker)
{
    Header header;
    if (read_packet(worker.fd, header) == 0) {
        reap(worker);
        return;
    }
    Document* document = worker.document != 0 ? find(worker.document) : nullptr;
    worker.since = now_seconds();
    if (header.kind == message_count) {
        worker.opening = 0;
        if (document == nullptr) {
            return;
        }
        --document->opening;
        if (document->pages < 0) {
            document->pages = header.value < 0 ? 0 : header.value;
            document->state.assign(static_cast<std::size_t>(document->pages), page_waiting);
            document->bytes.assign(static_cast<std::size_t>(document->pages), -1);
            document->waiting = document->pages;
            report(RenderEventKind::page_count, document->id, document->pages, 0);
            check_end(*document);
        }
    } else if (header.kind == message_page) {
        int page = worker.page;
        worker.page = 0;
        if (document != nullptr && page == header.value) {
            page_finished(*document, page, header.ok, nullptr);
            check_end(*document);
        }
    }
}

// The first document still rendering: the ones before it have every page accounted for, and
// what they still hold goes as their images are written.
std::size_t
Service::head_index() const
{
    std::size_t index = 0;
    while (index < documents_.size() && documents_[index].ended != 0) {
        ++index;
    }
    return index;
}

int
Service::ahead_allowed(std::int64_t more_bytes) const
{
    int pages = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = head_index() + 1; i < documents_.size(); ++i) {
        const Document& document = documents_[i];
        pages += document.rendering + document.held + document.opening;
        bytes += document.held_bytes + document.rendering * last_page_bytes_;
    }
    return pages < limits_.pages_ahead && bytes + more_bytes <= limits_.scratch_bytes_ahead;
}

void
Service::assign(Worker& worker, Document& document)
{
    while (document.next < document.pages &&
           document.state[static_cast<std::size_t>(document.next)] != page_waiting) {
        ++document.next;
    }
    int index = document.next++;
    document.state[static_cast<std::size_t>(index)] = page_rendering;
    --document.waiting;
    ++document.rendering;
    worker.page = index + 1;
    worker.since = now_seconds();
    Header header;
    header.kind = message_render;
    header.value = worker.page;
    if (send_packet(worker.fd, header) == 0) {
        // The worker is gone: its end of the socket tells the rest.
        kill(worker.pid, SIGKILL);
    }
}

int
Service::fork_worker(Document& document)
{
    int fd = -1;
    pid_t pid = fork_connected(fd);
    if (pid < 0) {
        return 0;
    }
    if (pid == 0) {
        limit_address_space(limits_.worker_address_space);
        try {
            run_worker(document.request, limits_, fd);
        } catch (...) {
        }
        _exit(exit_internal);
    }
    Worker worker;
    worker.pid = pid;
    worker.fd = fd;
    worker.document = document.id;
    worker.since = now_seconds();
    workers_.push_back(worker);
    ++document.workers;
    ++document.opening;
    return 1;
}

void
Service::schedule()
{
    int live = static_cast<int>(workers_.size());
    int window = 2 * limits_.workers;
    std::size_t first = head_index();
    for (std::size_t i = first; i < documents_.size(); ++i) {
        Document& document = documents_[i];
        int head = i == first;
        if (document.ended != 0) {
            continue;
        }
        if (document.pages < 0) {
            if (document.workers == 0) {
                if (live >= limits_.workers || (!head && !ahead_allowed(0))) {
                    return;
                }
                if (fork_worker(document) == 0) {
                    // Without a worker the document cannot be opened.
                    check_end(document);
                    return;
                }
                ++live;
            }
            continue;
        }
        for (;;) {
            int waiting = document.waiting;
            if (waiting == 0) {
                break;
            }
            if (head ? document.rendering + document.held >= window
                     : !ahead_allowed(last_page_bytes_)) {
                break;
            }
            Worker* idle = nullptr;
            for (Worker& worker : workers_) {
                if (worker.document == document.id && worker.fd >= 0 && worker.opening == 0 &&
                    worker.page == 0) {
                    idle = &worker;
                    break;
                }
            }
            if (idle != nullptr) {
                assign(*idle, document);
                continue;
            }
            // Workers still opening the document take the next pages when they are ready.
            if (waiting <= document.opening || document.no_more_workers != 0 ||
                live >= limits_.workers) {
                break;
            }
            if (fork_worker(document) == 0) {
                break;
            }
            ++live;
        }
        if (live >= limits_.workers) {
            return;
        }
        if (!head && !ahead_allowed(0)) {
            return;
        }
    }
}

// A worker whose document has no page left to give out ends and gives its place to others.
void
Service::quit_idle_workers()
{
    for (Worker& worker : workers_) {
        if (worker.fd < 0 || worker.opening != 0 || worker.page != 0 || worker.document == 0) {
            continue;
        }
        Document* document = find(worker.document);
        if (document == nullptr || document->waiting == 0) {
            kill(worker.pid, SIGKILL);
            if (document != nullptr) {
                --document->workers;
            }
            worker.document = 0;
        }
    }
}

[[noreturn]] void
Service::run()
{
    for (;;) {
        schedule();
        quit_idle_workers();

        std::vector<pollfd> polled;
        polled.push_back({caller_, POLLIN, 0});
        double now = now_seconds();
        double wait = -1;
        for (const Worker& worker : workers_) {
            polled.push_back({worker.fd, POLLIN, 0});
            if (worker.document != 0 && (worker.opening != 0 || worker.page != 0)) {
                double left = worker.since + limits_.timeout_seconds - now;
                left = left > 0 ? left : 0;
                wait = wait < 0 || left < wait ? left : wait;
            }
        }
        int wait_ms = wait < 0 ? -1 : static_cast<int>(wait * 1000) + 1;
        int ready = poll(polled.data(), polled.size(), wait_ms);
        if (ready < 0 && errno != EINTR) {
            std::perror("xps: poll");
            shut_down();
        }
        if (ready > 0 && polled[0].revents != 0) {
            handle_caller();
        }
        // Workers are looked at by pid: handling the caller may have released some.
        for (std::size_t p = 1; p < polled.size(); ++p) {
            if (ready <= 0 || polled[p].revents == 0) {
                continue;
            }
            for (Worker& worker : workers_) {
                if (worker.fd == polled[p].fd) {
                    handle_worker(worker);
                    break;
                }
            }
        }
        now = now_seconds();
        for (Worker& worker : workers_) {
            if (worker.fd >= 0 && worker.document != 0 && worker.timed_out == 0 &&
                (worker.opening != 0 || worker.page != 0) &&
                now - worker.since >= limits_.timeout_seconds) {
                kill(worker.pid, SIGKILL);
                worker.timed_out = 1;
            }
        }
        std::erase_if(workers_, [](const Worker& worker) { return worker.fd < 0; });
    }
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
    // Three quarters of the machine's memory, shared out among the workers.
    std::int64_t share = physical_memory() / 4 * 3 / limits.workers;
    share = share < max_worker_address_space ? share : max_worker_address_space;
    limits.worker_address_space =
        share > min_worker_address_space ? share : min_worker_address_space;
    // Documents ahead hold at most two pages per worker and, on disk, the smaller of 1 GiB and
    // an eighth of the machine's memory.
    limits.pages_ahead = 2 * limits.workers;
    std::int64_t disk = physical_memory() / 8;
    limits.scratch_bytes_ahead = disk < (std::int64_t{1} << 30) ? disk : std::int64_t{1} << 30;
    return limits;
}

RenderService::~RenderService()
{
    stop();
}

int
RenderService::start(const RenderLimits& limits)
{
    stop();
    limits_ = limits;
    int fd = -1;
    pid_t pid = fork_connected(fd);
    if (pid < 0) {
        return 0;
    }
    if (pid == 0) {
        reset_signals();
        try {
            Service service(fd, limits);
            service.run();
        } catch (...) {
        }
        _exit(exit_internal);
    }
    pid_ = pid;
    fd_ = fd;
    return 1;
}

int
RenderService::restart()
{
    // Placeholder: forks the caller again, which is not safe once it runs threads.
    return start(limits_);
}

int
RenderService::send_message(
    std::int32_t kind,
    std::int32_t document,
    std::int32_t value,
    const char* payload,
    std::size_t payload_size)
{
    if (fd_ < 0) {
        return 0;
    }
    Header header;
    header.kind = kind;
    header.document = document;
    header.value = value;
    return send_packet(fd_, header, payload, payload_size);
}

int
RenderService::submit(std::int32_t document, const RenderRequest& request, int first)
{
    // Only a regular file can hold a package; a named pipe or a device would keep the renderer
    // waiting until the watchdog ends it. A missing file is reported by the renderer itself.
    struct stat info {};
    if (::stat(request.input.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "xps: %s is not a regular file\n", request.input.c_str());
        return 0;
    }
    const std::string payload = encode_request(request);
    if (payload.size() + sizeof(Header) > max_message) {
        std::fprintf(stderr, "xps: arguments too long\n");
        return 0;
    }
    return send_message(
        first != 0 ? message_submit_first : message_submit,
        document,
        0,
        payload.data(),
        payload.size());
}

int
RenderService::consumed(std::int32_t document, std::int32_t page)
{
    return send_message(message_consumed, document, page);
}

int
RenderService::release(std::int32_t document)
{
    return send_message(message_release, document, 0);
}

int
RenderService::read_event(RenderEvent& event)
{
    Header header;
    if (fd_ < 0 || read_packet(fd_, header) == 0) {
        return 0;
    }
    event.kind = static_cast<RenderEventKind>(header.kind);
    event.document = header.document;
    event.value = header.value;
    event.ok = header.ok;
    return 1;
}

void
RenderService::stop()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (pid_ > 0) {
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

} // namespace engine
