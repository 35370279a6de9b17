#pragma once

#include <cstdint>
#include <sys/types.h>

#include "engine/command_line.h"
#include "engine/render_limits.h"

namespace engine {

// What the rendering service reports of a document.
enum class RenderEventKind : std::int32_t {
    page_count = 1,   // value: the number of pages, or -1 when the document did not open
    page = 2,         // value: page number from 1; ok: 1 when its file is complete, 0 failed
    document_end = 3, // every page is accounted for; value: 1 when there were pages and every
                      // one was written
    released = 4,     // after `release`: no worker writes into the document's folder any more
};

struct RenderEvent {
    RenderEventKind kind = RenderEventKind::document_end;
    std::int32_t document = 0;
    std::int32_t value = 0;
    std::int32_t ok = 0;
};

// A process of its own that renders documents in worker processes, several documents at once,
// so that crashes, hangs and memory of the renderer stay out of the caller. Start it before the
// caller starts any thread: `start` forks a small spawner without threads, which forks this
// service and, on `restart`, each new one; the service forks its workers itself.
//
// Documents are rendered in the order they were submitted: the first one still open takes the
// cores it can use, and the ones after it are rendered ahead while the pages they hold stay
// within the limits. A page file is complete under its final name when its event arrives; the
// caller reports every page it has taken away with `consumed` and ends a document with
// `release`. Documents are numbered by the caller.
class RenderService {
public:
    RenderService() = default;
    ~RenderService();
    RenderService(const RenderService&) = delete;
    RenderService& operator=(const RenderService&) = delete;

    // Forks the spawner and has it start the service. Answers 1, or 0 with a message.
    int start(const RenderLimits& limits);

    // Starts a new service after the one before ended, also once the caller runs threads: the
    // spawner ends what is left of the one before, waits until none of its workers is left, and
    // forks a new one. Documents it had are forgotten: the caller hands over again what it
    // still needs. Answers 1, or 0 with a message.
    int restart();

    // Hands over a document. `first` puts it before every document already there. Answers 1;
    // 0 when the request or the input is refused (with a message), or -1 when the service is
    // gone; nothing is rendered then.
    int submit(std::int32_t document, const RenderRequest& request, int first);

    // The caller has taken page `page` of the document away.
    int consumed(std::int32_t document, std::int32_t page);

    // The caller is done with the document: its idle workers close it, a worker still rendering
    // one of its pages is stopped, and once none can write into its folder the event `released`
    // says so. Nothing else of it is reported after that.
    int release(std::int32_t document);

    // Waits for the next event. Answers 1, or 0 when the service has ended.
    int read_event(RenderEvent& event);

    // A descriptor that becomes readable when an event is waiting, for poll.
    int
    descriptor() const
    {
        return fd_;
    }

    // The service's process, -1 when none runs (for tests that end it).
    pid_t
    service_process() const
    {
        return pid_;
    }

    // Stops every worker, the service and the spawner, and waits for them. They also end by
    // themselves when their caller is gone.
    void stop();

private:
    int send_message(
        std::int32_t kind,
        std::int32_t document,
        std::int32_t value,
        const char* payload = nullptr,
        std::size_t payload_size = 0);

    pid_t spawner_ = -1;
    int control_ = -1;
    pid_t pid_ = -1;
    int fd_ = -1;
};

} // namespace engine
