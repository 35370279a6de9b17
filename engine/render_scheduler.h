#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/command_line.h"
#include "engine/page_file.h"
#include "engine/render_limits.h"
#include "engine/render_service.h"

namespace engine {

// What the scheduler asks the service to do, in the order given.
enum class ActionKind {
    start_worker,   // start worker `worker`; an open_document for it follows
    open_document,  // worker `worker` closes what it has open and opens `document` (`request`)
    render_page,    // worker `worker` renders page `page` of its open document
    close_document, // worker `worker` closes its document and waits
    stop_worker,    // end worker `worker`, which was rendering `page` of `document` (`request`),
                    // and wait until it is gone; the scheduler has forgotten it already
    report,         // send `event` to the caller
    note,           // write `text` on standard error
};

struct SchedulerAction {
    ActionKind kind = ActionKind::note;
    int worker = 0;
    std::int32_t document = 0;
    int page = 0;
    RenderRequest request;
    RenderEvent event;
    std::string text;
};

// Why cores stand idle at a moment, for the service's trace.
enum class IdleReason {
    none = 0,     // every worker is busy
    head_opening, // the first document still rendering waits for its page count
    windows,      // pages are waiting, but the windows hold them back
    no_work,      // nothing is waiting: the tail of the batch, or the caller has not handed more
    space,        // a page waits for room on disk
    count,
};

// What the render service decides: which document gets a worker, which page goes next, how much
// is rendered ahead, and what the caller is told. It takes events and answers actions; it makes
// no system call, so tests drive it with tables of events.
//
// Documents are kept in the caller's order; the head is the first one not ended. Workers live
// for the batch: a worker whose document has nothing left for it takes the next document that
// needs one. At most `limits.workers` workers exist at once.
//
// How work is given out, after every event, for each document from the head on:
// - the head may have `look_ahead` pages rendering, opening or finished and not yet consumed,
//   within the disk (`scratch_bytes`) the documents after it leave; those together the same
//   number of pages, and `scratch_bytes_ahead` bytes (a page to come counts as large as the
//   last one written, or before any was, as a Letter page at its resolution);
// - a document gets an idle worker that has it open; else one that has nothing to do where it
//   is, a new worker while fewer than `workers` exist, one whose document's window holds its
//   pages back, or else an idle worker of any later document: the document whose turn it is
//   always gets a worker as soon as one is idle;
// - a document not yet open gets one worker to open it; once its count is known, further
//   workers open it as long as its waiting pages outnumber the workers opening it.
//
// A worker that crashes costs the page it was on (or, while it opens a document that has no
// count yet, that document).
//
// Space: a page of the head that could not be written for lack of space goes back to waiting
// while pages are held that the caller consumes without it (the pages of ended documents before
// the head, and the head's pages before it), and is tried again after the next `consumed` or
// `release`; with no such page held, it fails. A page of a later document short of space waits
// for its turn. Once space has run short, only the head renders, one page at a time.
//
// `release` forgets the document at once: idle workers close it, a worker rendering one of its
// pages is stopped (and waited for by the service) before `released` is reported, so that no
// worker writes into its folder afterwards; a worker still opening it takes other work once its
// count arrives.
//
// Invariants, checked after every event in debug builds and by `invariants_hold`:
// - for each document with a count: waiting + rendering + written + failed == pages, each
//   counter equals the number of pages in that state, held <= written, and held_bytes is the
//   sum of the sizes of the held pages;
// - for each document: workers is the number of workers bound to it, opening the number of
//   those opening it, rendering the number rendering one of its pages; no two workers render
//   the same page;
// - an ended document has no page waiting or rendering and no worker rendering;
// - no more than `limits.workers` workers exist;
// - while a page of the head waits for room, some page is waiting.
class RenderScheduler {
public:
    explicit RenderScheduler(const RenderLimits& limits);

    // Events.
    void submit(std::int32_t document, const RenderRequest& request, int first);
    // Worker `worker` opened its document with `pages` pages, or -1 when it could not.
    void document_opened(int worker, int pages);
    void page_finished(int worker, PageOutcome outcome, std::int64_t bytes);
    // Worker `worker` ended by itself, crashed, was killed by the watchdog, or could not be
    // started.
    void worker_ended(int worker);
    void consumed(std::int32_t document, int page);
    void release(std::int32_t document);

    // The actions of the events so far, in order; the list is then empty.
    std::vector<SchedulerAction> take_actions();

    // What a worker is doing: its document's request (nullptr when it has none), the page it
    // renders (0 when none) and whether it is opening. Answers 0 for an unknown worker.
    int worker_task(int worker, const RenderRequest*& request, int& page, int& opening) const;

    int
    live_workers() const
    {
        return static_cast<int>(workers_.size());
    }
    int busy_workers() const;
    int
    workers_started() const
    {
        return next_worker_ - 1;
    }
    IdleReason idle_reason() const;

    // Answers 1 when every invariant above holds, else 0 and sets `broken` to the first one that
    // does not.
    int invariants_hold(std::string* broken = nullptr) const;

private:
    enum PageState : signed char {
        page_waiting = 0,
        page_rendering = 1,
        page_done = 2,
        page_failed = 3,
    };

    struct Document {
        std::int32_t id = 0;
        RenderRequest request;
        int pages = -1; // -1 until a worker reports the count
        std::vector<PageState> state;
        std::vector<std::int64_t> bytes; // size of each held page
        std::vector<char> held_page;     // 1 while a finished page is not consumed
        int next = 0;                    // no waiting page before this index
        int waiting = 0;
        int rendering = 0;
        int held = 0;
        std::int64_t held_bytes = 0;
        int written = 0;
        int failed = 0;
        int workers = 0;
        int opening = 0;
        int open_failed = 0;     // nobody could open it before its count was known
        int no_more_workers = 0; // a later worker could not open it: the ones it has go on
        int ended = 0;
    };

    enum WorkerPhase { worker_opening, worker_idle, worker_rendering };

    struct Worker {
        int number = 0;
        std::int32_t document = 0; // 0: none
        WorkerPhase phase = worker_opening;
        int page = 0;
    };

    Document* find(std::int32_t id);
    const Document* find(std::int32_t id) const;
    Worker* find_worker(int number);
    std::size_t head_index() const;
    int ahead_room(std::int64_t more_bytes) const;
    std::int64_t page_estimate(const Document& document) const;
    int wants_page(const Document& document, int head) const;
    int wants_opener(const Document& document, int head) const;
    Worker* idle_worker_of(std::int32_t document);
    Worker* spare_worker(int held_back);
    Worker* later_idle_worker(std::size_t after);
    int assign_one();
    void schedule();
    void assign_page(Worker& worker, Document& document);
    void open(Worker& worker, Document& document);
    void unbind(Worker& worker);
    void fail_page(Document& document, int index);
    void check_end(Document& document);
    int consumable_without(const Document& document, int index) const;
    void report(RenderEventKind kind, std::int32_t document, std::int32_t value, std::int32_t ok);
    void note(const std::string& text);
    void after_event();

    RenderLimits limits_;
    std::deque<Document> documents_;
    std::vector<Worker> workers_;
    std::vector<SchedulerAction> actions_;
    std::int64_t last_page_bytes_ = 0;
    int space_seen_ = 0;      // a page has been short of space in this run
    int head_space_wait_ = 0; // a page of the head waits for the caller to take one away
    int next_worker_ = 1;
};

} // namespace engine
