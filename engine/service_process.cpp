/*
 * Runs the service process between the caller's socket and a pool of forked worker processes. A
 * RenderScheduler decides what happens, and the Service turns each of its actions into a fork, a
 * packet to a worker, a kill, a message, or an event queued for the caller. One poll loop waits on
 * the caller and on every worker, with a timeout set by the nearest watchdog deadline. Replies and
 * requests read there go to the scheduler, and the actions they cause are carried out at the top
 * of the next round. Events wait in a queue until the caller's socket has room. When the caller is
 * gone, or on a fatal error, it kills and reaps every worker, prints the trace if asked, and
 * exits.
 */
#include "engine/service_process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "engine/child_process.h"
#include "engine/page_file.h"
#include "engine/render_protocol.h"
#include "engine/render_scheduler.h"
#include "engine/render_worker.h"

namespace engine {

namespace {

double
now_seconds()
{
    // A monotonic clock, so that changes to the wall clock never move a watchdog deadline; for
    // example, 12 s and 500000000 ns give 12.5.
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One forked worker. An fd of -1 marks one that has ended; perform erases it later.
struct Process {
    int worker = 0; // the scheduler's number
    pid_t pid = -1;
    int fd = -1;
    // Set when an open or a render is sent, and cleared by any reply.
    int busy = 0; // opening or rendering: the watchdog looks at it
    // The time of the last packet sent to or read from the worker; the watchdog measures from it.
    double since = 0;
    // Set once, so the watchdog never kills the same worker twice and its end is reported as a
    // timeout rather than as a signal.
    int timed_out = 0;
};

class Service {
public:
    Service(int caller, const RenderLimits& limits) :
        caller_(caller),
        limits_(limits),
        scheduler_(limits)
    {
    }

    [[noreturn]] void run();

private:
    Process* find(int worker);
    void perform();
    void start_worker(int worker);
    void send_to(Process& process, const Header& header, const std::string& payload = {});
    void stop_worker(const SchedulerAction& action);
    void queue_event(const RenderEvent& event);
    void flush_events();
    void handle_caller();
    void handle_worker(Process& process);
    void reap(Process& process);
    void watch(double now);
    void account(double now);
    [[noreturn]] void shut_down();

    int caller_;
    RenderLimits limits_;
    RenderScheduler scheduler_;
    std::vector<Process> processes_;
    // Whole packets for the caller, sent in order and only from the front.
    std::deque<std::string> outgoing_;
    // The trace: worker-seconds of idle cores by reason, since the service started.
    double started_ = now_seconds();
    double accounted_ = started_;
    // Indexed by IdleReason.
    double idle_[static_cast<int>(IdleReason::count)] = {};
};

Process*
Service::find(int worker)
{
    for (Process& process : processes_) {
        // Skips entries that have ended but are not yet erased, so no packet goes to a closed
        // descriptor.
        if (process.worker == worker && process.fd >= 0) {
            return &process;
        }
    }
    return nullptr;
}

void
Service::queue_event(const RenderEvent& event)
{
    Header header;
    header.kind = static_cast<std::int32_t>(event.kind);
    header.document = event.document;
    header.value = event.value;
    header.ok = event.ok;
    outgoing_.push_back(make_packet(header));
}

// Sends what the caller's socket takes now; the rest waits for poll to say there is room.
void
Service::flush_events()
{
    while (!outgoing_.empty()) {
        // A negative result means the caller is lost. Zero means no room, so the packet stays at
        // the front for the next POLLOUT.
        const int sent = send_packet_now(caller_, outgoing_.front());
        if (sent < 0) {
            shut_down();
        }
        if (sent == 0) {
            return;
        }
        outgoing_.pop_front();
    }
}

void
Service::send_to(Process& process, const Header& header, const std::string& payload)
{
    // The worker's time limit counts from the moment its work is handed over.
    process.since = now_seconds();
    if (send_packet(process.fd, header, payload.data(), payload.size()) == 0) {
        // The worker is gone: its end of the socket tells the rest.
        kill(process.pid, SIGKILL);
    }
}

void
Service::start_worker(int worker)
{
    int fd = -1;
    // A failed fork is reported to the scheduler as an ended worker, which lets it plan again.
    pid_t pid = fork_connected(fd);
    if (pid < 0) {
        scheduler_.worker_ended(worker);
        return;
    }
    if (pid == 0) {
        name_process("pagorax-worker");
        limit_address_space(limits_.worker_address_space);
        // An exception in the child never unwinds into the service's loop; the child exits with
        // exit_internal instead.
        try {
            run_worker(limits_, fd);
        } catch (...) {
        }
        _exit(exit_internal);
    }
    Process process;
    process.worker = worker;
    process.pid = pid;
    process.fd = fd;
    process.since = now_seconds();
    processes_.push_back(process);
}

// Its page is not needed any more: it ends before the caller hears of the release, so that it
// writes nothing into the document's folder after.
void
Service::stop_worker(const SchedulerAction& action)
{
    Process* process = find(action.worker);
    if (process == nullptr) {
        return;
    }
    // The worker is killed and reaped before its temporary page file is removed, so it cannot
    // write the file again afterwards.
    kill(process->pid, SIGKILL);
    close(process->fd);
    process->fd = -1;
    wait_for_child(process->pid);
    std::remove(
        temporary_page_path(
            format_page_path(action.request.pattern, action.page), action.page, process->pid)
            .c_str());
}

// Carries out the scheduler's actions; those that fail become events of their own, whose
// actions follow.
void
Service::perform()
{
    // Carrying out actions can give the scheduler new actions, for example a failed fork, so the
    // loop runs until none are left.
    for (;;) {
        std::vector<SchedulerAction> actions = scheduler_.take_actions();
        if (actions.empty()) {
            break;
        }
        for (const SchedulerAction& action : actions) {
            Header header;
            header.document = action.document;
            Process* process = nullptr;
            switch (action.kind) {
                case ActionKind::start_worker:
                    start_worker(action.worker);
                    break;
                case ActionKind::open_document:
                    if ((process = find(action.worker)) != nullptr) {
                        header.kind = message_open;
                        process->busy = 1;
                        send_to(*process, header, encode_request(action.request));
                    }
                    break;
                case ActionKind::render_page:
                    if ((process = find(action.worker)) != nullptr) {
                        header.kind = message_render;
                        header.value = action.page;
                        process->busy = 1;
                        send_to(*process, header);
                    }
                    break;
                case ActionKind::close_document:
                    if ((process = find(action.worker)) != nullptr) {
                        header.kind = message_close;
                        send_to(*process, header);
                    }
                    break;
                case ActionKind::stop_worker:
                    stop_worker(action);
                    break;
                case ActionKind::report:
                    queue_event(action.event);
                    break;
                case ActionKind::note:
                    std::fprintf(stderr, "%s\n", action.text.c_str());
                    break;
            }
        }
    }
    // Ended entries are erased only after every action has run, so the pointers returned by find
    // stay valid while the actions execute.
    std::erase_if(processes_, [](const Process& process) { return process.fd < 0; });
    // Sends the events that the report actions queued.
    flush_events();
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
        RenderRequest request;
        // A request that cannot be decoded never reaches the scheduler; the caller is told at
        // once: a page count of -1, then the document's end.
        if (decode_request(payload, request) == 0) {
            queue_event({RenderEventKind::page_count, header.document, -1, 0});
            queue_event({RenderEventKind::document_end, header.document, 0, 0});
            return;
        }
        scheduler_.submit(header.document, request, header.kind == message_submit_first);
    } else if (header.kind == message_consumed) {
        // Packets of any other kind are ignored.
        scheduler_.consumed(header.document, header.value);
    } else if (header.kind == message_release) {
        scheduler_.release(header.document);
    }
}

// Explains how a worker ended when it did not finish its work, naming its document.
void
report_worker_end(
    const Process& process, int status, const RenderRequest& request, int page, int timeout)
{
    // Page 0 stands for opening, since the pages here count from 1; for example, "a.xps: rendering
    // page 3".
    const std::string doing = request.input + ": " +
        (page != 0 ? "rendering page " + std::to_string(page) : std::string("opening it"));
    // A timeout is checked first, because the watchdog's SIGKILL would otherwise read as a crash
    // by signal.
    if (process.timed_out != 0) {
        std::fprintf(
            stderr, "xps: %s made no progress for %d seconds; stopped\n", doing.c_str(), timeout);
    } else if (WIFSIGNALED(status)) {
        std::fprintf(
            stderr,
            "xps: %s crashed (signal %d, %s)\n",
            doing.c_str(),
            WTERMSIG(status),
            strsignal(WTERMSIG(status)));
    } else if (WIFEXITED(status)) {
        std::fprintf(
            stderr, "xps: %s ended early (exit code %d)\n", doing.c_str(), WEXITSTATUS(status));
    }
}

void
Service::reap(Process& process)
{
    // The descriptor is closed before the wait, so this worker's descriptor is no longer polled.
    close(process.fd);
    process.fd = -1;
    const int status = wait_for_child(process.pid);
    const RenderRequest* request = nullptr;
    int page = 0;
    int opening = 0;
    // Only a worker that ended while opening or rendering is reported; one that ended idle says
    // nothing.
    if (scheduler_.worker_task(process.worker, request, page, opening) != 0 && request != nullptr &&
        (page != 0 || opening != 0)) {
        report_worker_end(process, status, *request, page, limits_.timeout_seconds);
        if (page != 0) {
            std::remove(
                temporary_page_path(format_page_path(request->pattern, page), page, process.pid)
                    .c_str());
        }
    }
    // The scheduler hears of every ended worker, reported or not.
    scheduler_.worker_ended(process.worker);
}

void
Service::handle_worker(Process& process)
{
    Header header;
    std::string payload;
    // The socket reads as closed when the worker exits, crashes or is killed, so it is reaped
    // here.
    if (read_packet(process.fd, header, &payload) == 0) {
        reap(process);
        return;
    }
    // Any reply ends the work in progress and restarts the worker's clock.
    process.busy = 0;
    process.since = now_seconds();
    if (header.kind == message_count) {
        scheduler_.document_opened(process.worker, header.value);
    } else if (header.kind == message_page) {
        std::int64_t bytes = 0;
        // The byte count stays 0 when the payload does not have the expected size.
        if (payload.size() == sizeof bytes) {
            std::memcpy(&bytes, payload.data(), sizeof bytes);
        }
        PageOutcome outcome = PageOutcome::failed;
        // Any other value counts as failed.
        if (header.ok == static_cast<std::int32_t>(PageOutcome::written)) {
            outcome = PageOutcome::written;
        } else if (header.ok == static_cast<std::int32_t>(PageOutcome::no_space)) {
            outcome = PageOutcome::no_space;
        }
        scheduler_.page_finished(process.worker, outcome, bytes);
    }
}

// The watchdog: a worker that has spent too long on opening a document or on one page ends.
void
Service::watch(double now)
{
    for (Process& process : processes_) {
        if (process.fd >= 0 && process.busy != 0 && process.timed_out == 0 &&
            now - process.since >= limits_.timeout_seconds) {
            // The worker is reaped later, when its socket reads as closed in poll.
            kill(process.pid, SIGKILL);
            process.timed_out = 1;
        }
    }
}

void
Service::account(double now)
{
    // The idle workers are charged to the scheduler's current reason for the time since the last
    // call; for example, 8 workers, 5 busy and 0.2 s add 0.6 worker-seconds.
    const int idle = limits_.workers - scheduler_.busy_workers();
    if (idle > 0) {
        idle_[static_cast<int>(scheduler_.idle_reason())] += idle * (now - accounted_);
    }
    accounted_ = now;
}

[[noreturn]] void
Service::shut_down()
{
    // Every worker is killed before any is waited for, so they all end at once rather than one
    // after another.
    for (Process& process : processes_) {
        if (process.fd >= 0) {
            kill(process.pid, SIGKILL);
        }
    }
    for (Process& process : processes_) {
        if (process.fd >= 0) {
            close(process.fd);
            wait_for_child(process.pid);
        }
    }
    if (limits_.trace != 0) {
        account(now_seconds());
        const double run = accounted_ - started_;
        std::fprintf(
            stderr,
            "xps: trace: %.2f s, %d workers, %d started; idle worker-seconds: %.2f of %.2f "
            "(head opening %.2f, windows %.2f, no work %.2f, space %.2f)\n",
            run,
            limits_.workers,
            scheduler_.workers_started(),
            idle_[1] + idle_[2] + idle_[3] + idle_[4],
            run * limits_.workers,
            idle_[static_cast<int>(IdleReason::head_opening)],
            idle_[static_cast<int>(IdleReason::windows)],
            idle_[static_cast<int>(IdleReason::no_work)],
            idle_[static_cast<int>(IdleReason::space)]);
    }
    _exit(0);
}

[[noreturn]] void
Service::run()
{
    for (;;) {
        perform();

        std::vector<pollfd> polled;
        // POLLOUT is asked for only when events wait, since a writable socket would otherwise wake
        // poll at once on every round.
        polled.push_back(
            {caller_, static_cast<short>(POLLIN | (outgoing_.empty() ? 0 : POLLOUT)), 0});
        double now = now_seconds();
        double wait = -1;
        // The wait is the least time left before any busy worker's deadline, or -1 (no timeout)
        // when there is none; for example, a 60 s limit, since 100.0 and now 130.2 give 29.8 s.
        for (const Process& process : processes_) {
            polled.push_back({process.fd, POLLIN, 0});
            if (process.busy != 0 && process.timed_out == 0) {
                double left = process.since + limits_.timeout_seconds - now;
                left = left > 0 ? left : 0;
                wait = wait < 0 || left < wait ? left : wait;
            }
        }
        // The added millisecond keeps poll from waking just short of the deadline, which would
        // spin without the watchdog firing; 29.8 s becomes 29801 ms.
        int wait_ms = wait < 0 ? -1 : static_cast<int>(wait * 1000) + 1;
        int ready = poll(polled.data(), polled.size(), wait_ms);
        // An interrupted poll just starts a new round; ready is then negative, so nothing below is
        // handled.
        if (ready < 0 && errno != EINTR) {
            std::perror("xps: poll");
            shut_down();
        }
        if (limits_.trace != 0) {
            account(now_seconds());
        }
        if (ready > 0 && (polled[0].revents & POLLOUT) != 0) {
            flush_events();
        }
        if (ready > 0 && (polled[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            handle_caller();
        }
        // The actions wait until every ready worker is read: until then no descriptor is
        // closed or opened, so each one still names the worker it was polled for.
        for (std::size_t p = 1; p < polled.size(); ++p) {
            if (ready <= 0 || polled[p].revents == 0) {
                continue;
            }
            for (Process& process : processes_) {
                if (process.fd == polled[p].fd) {
                    handle_worker(process);
                    break;
                }
            }
        }
        // Runs after the replies are read, so a worker that has just answered is not timed out.
        watch(now_seconds());
    }
}

} // namespace

[[noreturn]] void
run_service(int caller, const RenderLimits& limits)
{
    name_process("pagorax-service");
    // The service leaves normally through shut_down's _exit(0); reaching the exit below means an
    // exception ended it.
    try {
        Service service(caller, limits);
        service.run();
    } catch (...) {
    }
    _exit(exit_internal);
}

} // namespace engine
