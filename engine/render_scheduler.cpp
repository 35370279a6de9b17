/*
 * Decides which worker opens which document and renders which page, from events the caller feeds
 * in: submit, document_opened, page_finished, worker_ended, consumed and release. Each event
 * updates per-document counters and page states, then after_event runs schedule(), which hands out
 * work one piece at a time as SchedulerActions that the caller drains with take_actions and
 * carries out in order. Documents are kept in submission order; the first one not yet ended, the
 * head, is bounded by look_ahead and by the disk left after scratch_bytes_ahead, while every later
 * document shares a single look_ahead and byte budget. After a page runs out of disk space only
 * the head renders, one page at a time, and debug builds check every counter against the page
 * states after each event.
 */
#include "engine/render_scheduler.h"

#include <cstdio>
#include <cstdlib>

namespace engine {

RenderScheduler::RenderScheduler(const RenderLimits& limits) :
    limits_(limits)
{
    // Both are clamped to at least 1, so there is always room for one worker and one page; a
    // workers of 0 becomes 1.
    limits_.workers = limits_.workers > 0 ? limits_.workers : 1;
    limits_.look_ahead = limits_.look_ahead > 0 ? limits_.look_ahead : 1;
}

// A linear search by id; null once the document was released or was never submitted.
RenderScheduler::Document*
RenderScheduler::find(std::int32_t id)
{
    for (Document& document : documents_) {
        if (document.id == id) {
            return &document;
        }
    }
    return nullptr;
}

const RenderScheduler::Document*
RenderScheduler::find(std::int32_t id) const
{
    for (const Document& document : documents_) {
        if (document.id == id) {
            return &document;
        }
    }
    return nullptr;
}

// Null once the worker has ended or was stopped by release, since both remove it from workers_.
RenderScheduler::Worker*
RenderScheduler::find_worker(int number)
{
    for (Worker& worker : workers_) {
        if (worker.number == number) {
            return &worker;
        }
    }
    return nullptr;
}

std::vector<SchedulerAction>
RenderScheduler::take_actions()
{
    // Swapping hands over the queued actions in order and leaves the queue empty, so each action
    // is taken exactly once.
    std::vector<SchedulerAction> taken;
    taken.swap(actions_);
    return taken;
}

void
RenderScheduler::report(
    RenderEventKind kind, std::int32_t document, std::int32_t value, std::int32_t ok)
{
    // A report carries an event for the caller; the document id sits both in the action and in the
    // event.
    SchedulerAction action;
    action.kind = ActionKind::report;
    action.document = document;
    action.event.kind = kind;
    action.event.document = document;
    action.event.value = value;
    action.event.ok = ok;
    actions_.push_back(std::move(action));
}

void
RenderScheduler::note(const std::string& text)
{
    SchedulerAction action;
    action.kind = ActionKind::note;
    action.text = text;
    actions_.push_back(std::move(action));
}

// The first document still rendering: the ones before it have every page accounted for, and
// what they still hold goes as their images are written.
std::size_t
RenderScheduler::head_index() const
{
    std::size_t index = 0;
    // Ended documents are skipped but stay in the list, and their held pages still count in
    // consumable_without. When every document has ended, the answer equals the size.
    while (index < documents_.size() && documents_[index].ended != 0) {
        ++index;
    }
    return index;
}

// Whether the documents after the head may take one more page (or opening) of `more_bytes`.
int
RenderScheduler::ahead_room(std::int64_t more_bytes) const
{
    // Counts what every document after the head has opening, rendering or held; e.g. with
    // look_ahead 4, two held pages and one rendering make 3, so one more fits if the bytes do too.
    int pages = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = head_index() + 1; i < documents_.size(); ++i) {
        const Document& document = documents_[i];
        pages += document.rendering + document.held + document.opening;
        bytes += document.held_bytes + document.rendering * page_estimate(document);
    }
    // Rendering pages count at the estimate and held ones at their real size. With
    // scratch_bytes_ahead 0, an opening (more_bytes 0) still fits while nothing ahead holds bytes,
    // but a page does not.
    return pages < limits_.look_ahead && bytes + more_bytes <= limits_.scratch_bytes_ahead;
}

// The size of a page file still to come: the last one written, or before any was, that of a
// Letter page at the document's resolution.
std::int64_t
RenderScheduler::page_estimate(const Document& document) const
{
    if (last_page_bytes_ > 0) {
        return last_page_bytes_;
    }
    // Three bytes per pixel of a Letter page: at 300 by 300 dpi, 8.5 * 300 * 11 * 300 = 8,415,000
    // pixels, so 25,245,000 bytes.
    const double pixels = 8.5 * document.request.x_dpi * 11 * document.request.y_dpi;
    return static_cast<std::int64_t>(pixels * 3);
}

int
RenderScheduler::wants_page(const Document& document, int head) const
{
    // No page before the count is known, after the end, or when none is waiting.
    if (document.ended != 0 || document.pages < 0 || document.waiting == 0) {
        return 0;
    }
    if (space_seen_ != 0) {
        // Short of space: only the head renders, one page at a time, and not while a page of it
        // waits for room.
        return head && head_space_wait_ == 0 && document.rendering + document.opening == 0;
    }
    if (!head) {
        return ahead_room(page_estimate(document));
    }
    const int in_flight = document.rendering + document.opening;
    // In flight and held pages together stay within look_ahead; e.g. with look_ahead 4, one
    // opening, two rendering and one held already make 4.
    if (in_flight + document.held >= limits_.look_ahead) {
        return 0;
    }
    // Its pages stay within the disk the documents ahead leave it; one page always may go.
    const std::int64_t room = limits_.scratch_bytes - limits_.scratch_bytes_ahead;
    // A scratch_bytes of 0 or less means the free space is unknown and nothing is checked.
    // Example: 10 GB free and 2 GB ahead leave the head 8 GB; 100 MB held plus (2 + 1) pages of 25
    // MB in flight, 175 MB, fits.
    return limits_.scratch_bytes <= 0 || in_flight + document.held == 0 ||
        document.held_bytes + (in_flight + 1) * page_estimate(document) <= room;
}

int
RenderScheduler::wants_opener(const Document& document, int head) const
{
    if (document.ended != 0) {
        return 0;
    }
    if (document.pages < 0) {
        // Before the count only one opener runs at a time, none after an open failed, and later
        // documents only while the ahead window has any room.
        return document.opening == 0 && document.open_failed == 0 && (head || ahead_room(0));
    }
    // Workers still opening it take the next pages when they are ready.
    return document.no_more_workers == 0 && document.waiting > document.opening &&
        wants_page(document, head);
}

RenderScheduler::Worker*
RenderScheduler::idle_worker_of(std::int32_t document)
{
    // The first match in workers_, which keeps start order minus the removed workers.
    for (Worker& worker : workers_) {
        if (worker.document == document && worker.phase == worker_idle) {
            return &worker;
        }
    }
    return nullptr;
}

// An idle worker that has nothing to do where it is: first one whose document has no page
// waiting, then one whose document's window holds its pages back.
RenderScheduler::Worker*
RenderScheduler::spare_worker(int held_back)
{
    // The head is found once, so a worker of the head document is judged by the head's rules in
    // wants_page.
    const std::size_t first = head_index();
    for (Worker& worker : workers_) {
        if (worker.phase != worker_idle) {
            continue;
        }
        const Document* document = worker.document != 0 ? find(worker.document) : nullptr;
        if (document == nullptr || document->waiting == 0 || document->ended != 0) {
            return &worker;
        }
        const int head = first < documents_.size() && document == &documents_[first];
        if (held_back != 0 && !wants_page(*document, head)) {
            return &worker;
        }
    }
    return nullptr;
}

// An idle worker of a document after position `after`, the last document first.
RenderScheduler::Worker*
RenderScheduler::later_idle_worker(std::size_t after)
{
    // Walks i from the last index down to after + 1; e.g. with 5 documents and after 1 it tries 4,
    // 3 and 2.
    for (std::size_t i = documents_.size(); i-- > after + 1;) {
        Worker* worker = idle_worker_of(documents_[i].id);
        if (worker != nullptr) {
            return worker;
        }
    }
    return nullptr;
}

void
RenderScheduler::unbind(Worker& worker)
{
    // Only the counters of a document that still exists go down; the phase is left for the caller
    // to set.
    Document* document = worker.document != 0 ? find(worker.document) : nullptr;
    if (document != nullptr) {
        --document->workers;
        if (worker.phase == worker_opening) {
            --document->opening;
        }
    }
    worker.document = 0;
}

void
RenderScheduler::open(Worker& worker, Document& document)
{
    // The old document's counters drop before the new one's rise, so moving a worker keeps both
    // documents' counts equal to the workers bound to them.
    unbind(worker);
    worker.document = document.id;
    worker.phase = worker_opening;
    worker.page = 0;
    ++document.workers;
    ++document.opening;
    SchedulerAction action;
    action.kind = ActionKind::open_document;
    action.worker = worker.number;
    action.document = document.id;
    action.request = document.request;
    actions_.push_back(std::move(action));
}

void
RenderScheduler::assign_page(Worker& worker, Document& document)
{
    // `next` is a cursor past pages already given out. It is only called with a page waiting, and
    // page_finished pulls `next` down to any page it puts back, so a waiting page turns up before
    // `pages`.
    while (document.next < document.pages &&
           document.state[static_cast<std::size_t>(document.next)] != page_waiting) {
        ++document.next;
    }
    int index = document.next++;
    // Indexes are 0-based inside the scheduler; worker.page and the action carry the 1-based page
    // number.
    document.state[static_cast<std::size_t>(index)] = page_rendering;
    --document.waiting;
    ++document.rendering;
    worker.phase = worker_rendering;
    worker.page = index + 1;
    SchedulerAction action;
    action.kind = ActionKind::render_page;
    action.worker = worker.number;
    action.document = document.id;
    action.page = worker.page;
    actions_.push_back(std::move(action));
}

// Gives out one piece of work: a page to an idle worker, or a document to a worker that opens
// it. Answers 0 when nothing more can be given out now.
int
RenderScheduler::assign_one()
{
    // Walks from the head onward, so earlier documents are always served first; each call adds the
    // actions of at most one assignment.
    const std::size_t first = head_index();
    for (std::size_t i = first; i < documents_.size(); ++i) {
        Document& document = documents_[i];
        const int head = i == first;
        if (document.ended != 0) {
            continue;
        }
        // An idle worker that already has the document open gets the page before any opener is
        // added.
        if (wants_page(document, head)) {
            Worker* idle = idle_worker_of(document.id);
            if (idle != nullptr) {
                assign_page(*idle, document);
                return 1;
            }
        }
        if (wants_opener(document, head)) {
            Worker* worker = spare_worker(0);
            // A new worker is queued as start_worker before its open_document, so the caller must
            // carry out actions in queue order.
            if (worker == nullptr && live_workers() < limits_.workers) {
                Worker started;
                started.number = next_worker_++;
                workers_.push_back(started);
                worker = &workers_.back();
                SchedulerAction action;
                action.kind = ActionKind::start_worker;
                action.worker = started.number;
                actions_.push_back(std::move(action));
            }
            if (worker == nullptr) {
                // Next choice: a worker whose own document's window holds its pages back.
                worker = spare_worker(1);
            }
            if (worker == nullptr) {
                // Last choice: an idle worker taken from a later document, the last one first,
                // which moves work toward earlier documents.
                worker = later_idle_worker(i);
            }
            if (worker == nullptr) {
                // Every worker is busy: the first one to finish comes back here.
                return 0;
            }
            open(*worker, document);
            return 1;
        }
        // Every later document shares the ahead window, so once it is full the walk stops there.
        if (!head && !ahead_room(0)) {
            // The documents after this one are held back by the same limit.
            return 0;
        }
    }
    return 0;
}

void
RenderScheduler::schedule()
{
    // Each round makes one assignment and changes the counters; the loop ends when no window,
    // worker or page allows another.
    while (assign_one() != 0) {
    }
}

void
RenderScheduler::fail_page(Document& document, int index)
{
    // The caller has already taken the page out of the waiting or rendering count; only `failed`
    // rises here, and the caller hears of it as a page event with ok 0.
    document.state[static_cast<std::size_t>(index)] = page_failed;
    ++document.failed;
    report(RenderEventKind::page, document.id, index + 1, 0);
}

void
RenderScheduler::check_end(Document& document)
{
    if (document.ended != 0) {
        return;
    }
    if (document.pages < 0) {
        // An unopened document ends only when an open failed and no other worker is still opening
        // it; it then reports a page count of -1, then its end with 0.
        if (document.open_failed == 0 || document.opening > 0) {
            return;
        }
        // Nobody could open it.
        document.ended = 1;
        report(RenderEventKind::page_count, document.id, -1, 0);
        report(RenderEventKind::document_end, document.id, 0, 0);
        return;
    }
    // With no worker bound and no new opener allowed, no page is rendering, so every page still
    // waiting is failed at once.
    if (document.workers == 0 && document.no_more_workers != 0) {
        // Nobody is left who can open it: its waiting pages cannot be rendered.
        for (int index = 0; index < document.pages; ++index) {
            if (document.state[static_cast<std::size_t>(index)] == page_waiting) {
                --document.waiting;
                fail_page(document, index);
            }
        }
        // Moving the cursor to the end keeps assign_page from looking at these pages again.
        document.next = document.pages;
    }
    // A document ends only when each of its pages is written or failed.
    if (document.written + document.failed < document.pages) {
        return;
    }
    document.ended = 1;
    if (document.pages == 0) {
        note("xps: " + document.request.input + ": the document has no pages");
    } else if (document.failed > 0) {
        note(
            "xps: " + document.request.input + ": " + std::to_string(document.written) + " of " +
            std::to_string(document.pages) + " pages written");
    }
    // The end reports 1 only for a document with pages and no failure; an empty document ends with
    // 0.
    report(
        RenderEventKind::document_end,
        document.id,
        document.pages > 0 && document.failed == 0 ? 1 : 0,
        0);
    // Its idle workers have nothing left in it.
    for (Worker& worker : workers_) {
        // Only idle workers are closed here; a worker still opening it stays bound until its count
        // arrives.
        if (worker.document == document.id && worker.phase == worker_idle) {
            unbind(worker);
            SchedulerAction action;
            action.kind = ActionKind::close_document;
            action.worker = worker.number;
            actions_.push_back(std::move(action));
        }
    }
}

// How many held pages the caller will consume without the page at `index` of `document`: every
// page held by an ended document before the head, and the head's held pages before its first
// page still to come.
int
RenderScheduler::consumable_without(const Document& document, int index) const
{
    // Example: the head has pages 1 and 2 done and held, and page 3 runs out of space; the walk
    // stops at index 2 and counts 2, plus every page held by ended documents before the head.
    int pages = 0;
    const std::size_t first = head_index();
    // When every document has ended, `first` equals the size and all of them count as earlier
    // documents.
    for (std::size_t i = 0; i < documents_.size() && i <= first; ++i) {
        const Document& earlier = documents_[i];
        if (i < first) {
            pages += earlier.held;
            continue;
        }
        const int until = &earlier == &document ? index : earlier.pages;
        for (int page = 0; page < until; ++page) {
            const std::size_t at = static_cast<std::size_t>(page);
            if (earlier.state[at] != page_done && earlier.state[at] != page_failed) {
                break;
            }
            // held_page is 1 while the caller has not yet taken the page, else 0.
            pages += earlier.held_page[at];
        }
    }
    return pages;
}

void
RenderScheduler::submit(std::int32_t id, const RenderRequest& request, int first)
{
    Document document;
    document.id = id;
    document.request = request;
    // A document put first becomes the head, and the document that was the head then falls under
    // the shared ahead window.
    if (first != 0) {
        documents_.push_front(std::move(document));
    } else {
        documents_.push_back(std::move(document));
    }
    // Scheduling runs at once, so the caller can take the resulting actions right after
    // submitting.
    after_event();
}

void
RenderScheduler::document_opened(int number, int pages)
{
    Worker* worker = find_worker(number);
    // Events of a removed worker, or of one not opening, are ignored.
    if (worker == nullptr || worker->phase != worker_opening) {
        return;
    }
    Document* document = worker->document != 0 ? find(worker->document) : nullptr;
    worker->phase = worker_idle;
    if (document == nullptr) {
        // Released while it opened: it closes it again.
        worker->document = 0;
        SchedulerAction action;
        action.kind = ActionKind::close_document;
        action.worker = number;
        actions_.push_back(std::move(action));
        after_event();
        return;
    }
    // A later opener's count is not compared with the first; that worker simply becomes idle with
    // the document open.
    --document->opening;
    // A failed open before the count lets check_end end the document once no other opener remains;
    // after the count it only stops further openers.
    if (pages < 0) {
        --document->workers;
        worker->document = 0;
        if (document->pages < 0) {
            document->open_failed = 1;
        } else {
            document->no_more_workers = 1;
        }
    } else if (document->pages < 0) {
        document->pages = pages;
        const std::size_t size = static_cast<std::size_t>(pages);
        // The per-page vectors are sized once, when the first count arrives, and never change size
        // afterward.
        document->state.assign(size, page_waiting);
        document->bytes.assign(size, 0);
        document->held_page.assign(size, 0);
        document->waiting = pages;
        report(RenderEventKind::page_count, document->id, pages, 0);
    }
    check_end(*document);
    after_event();
}

void
RenderScheduler::page_finished(int number, PageOutcome outcome, std::int64_t bytes)
{
    Worker* worker = find_worker(number);
    if (worker == nullptr || worker->phase != worker_rendering) {
        return;
    }
    Document* document = find(worker->document);
    const int index = worker->page - 1;
    worker->phase = worker_idle;
    worker->page = 0;
    // The document was released while the page rendered; the worker is simply idle again.
    if (document == nullptr) {
        after_event();
        return;
    }
    const std::size_t at = static_cast<std::size_t>(index);
    --document->rendering;
    if (outcome == PageOutcome::written) {
        document->state[at] = page_done;
        document->bytes[at] = bytes;
        document->held_page[at] = 1;
        last_page_bytes_ = bytes;
        ++document->held;
        document->held_bytes += bytes;
        ++document->written;
        report(RenderEventKind::page, document->id, index + 1, 1);
    } else if (
        outcome == PageOutcome::no_space &&
        (document != &documents_[head_index()] || consumable_without(*document, index) > 0)) {
        // The head's page is tried again once the caller has taken a page away; a page of a
        // later document when its turn comes.
        space_seen_ = 1;
        // Only the head's page waits for room; consumed and release clear this flag.
        head_space_wait_ = document == &documents_[head_index()];
        document->state[at] = page_waiting;
        ++document->waiting;
        // The cursor moves back so assign_page finds this page again first.
        document->next = document->next < index ? document->next : index;
    } else {
        // No room and nothing ahead of it to free any, so the page fails with a message.
        if (outcome == PageOutcome::no_space) {
            note(
                "xps: " + document->request.input + ": page " + std::to_string(index + 1) +
                ": no space left for its file");
        }
        fail_page(*document, index);
    }
    check_end(*document);
    after_event();
}

void
RenderScheduler::worker_ended(int number)
{
    Worker* worker = find_worker(number);
    if (worker == nullptr) {
        return;
    }
    Document* document = worker->document != 0 ? find(worker->document) : nullptr;
    if (document != nullptr) {
        // Opening state decides the outcome: before the count the document can no longer be
        // opened, after it just no more openers.
        if (worker->phase == worker_opening) {
            if (document->pages < 0) {
                // What crashed it would crash the next one too.
                document->open_failed = 1;
            } else {
                // The document opened before, in another worker: this one is not needed again.
                document->no_more_workers = 1;
            }
        } else if (worker->phase == worker_rendering) {
            // The page it was on fails; the rest go to other workers.
            --document->rendering;
            // Only the page in progress fails; its other waiting pages stay for other workers.
            fail_page(*document, worker->page - 1);
        }
    }
    unbind(*worker);
    // The index is taken from the pointer before erasing, which invalidates `worker`; `document`
    // points into documents_ and stays usable.
    const std::size_t at = static_cast<std::size_t>(worker - workers_.data());
    workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(at));
    if (document != nullptr) {
        check_end(*document);
    }
    after_event();
}

void
RenderScheduler::consumed(std::int32_t id, int page)
{
    Document* document = find(id);
    // Unknown ids, out-of-range pages and a second consume of the same page change nothing.
    if (document != nullptr && page >= 1 && page <= document->pages) {
        const std::size_t at = static_cast<std::size_t>(page - 1);
        if (document->held_page[at] != 0) {
            document->held_page[at] = 0;
            --document->held;
            document->held_bytes -= document->bytes[at];
            document->bytes[at] = 0;
            // Room may have come free, so a head page waiting for space may be tried again.
            head_space_wait_ = 0;
        }
    }
    after_event();
}

void
RenderScheduler::release(std::int32_t id)
{
    Document* document = find(id);
    if (document == nullptr) {
        report(RenderEventKind::released, id, 0, 0);
        after_event();
        return;
    }
    for (std::size_t i = 0; i < workers_.size();) {
        Worker& worker = workers_[i];
        if (worker.document != id) {
            ++i;
            continue;
        }
        // A rendering worker leaves the pool at once, and its stop action carries the page and
        // request. Its counters are not lowered, since the document is erased just below.
        if (worker.phase == worker_rendering) {
            SchedulerAction action;
            action.kind = ActionKind::stop_worker;
            action.worker = worker.number;
            action.document = id;
            action.page = worker.page;
            action.request = document->request;
            actions_.push_back(std::move(action));
            workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // An idle worker is told to close the document; an opening one keeps its phase, and
        // document_opened then closes it.
        if (worker.phase == worker_idle) {
            SchedulerAction action;
            action.kind = ActionKind::close_document;
            action.worker = worker.number;
            actions_.push_back(std::move(action));
        }
        // A worker opening it finds it gone when its count arrives.
        worker.document = 0;
        ++i;
    }
    // Erasing may change which document is the head.
    for (auto it = documents_.begin(); it != documents_.end(); ++it) {
        if (it->id == id) {
            documents_.erase(it);
            break;
        }
    }
    head_space_wait_ = 0;
    // The caller gets `released` whether or not the id was known.
    report(RenderEventKind::released, id, 0, 0);
    after_event();
}

void
RenderScheduler::after_event()
{
    schedule();
#ifndef NDEBUG
    // Debug builds check every invariant after each event and abort, naming the first broken rule.
    std::string broken;
    if (invariants_hold(&broken) == 0) {
        std::fprintf(stderr, "xps: scheduler invariant broken: %s\n", broken.c_str());
        std::abort();
    }
#endif
}

int
RenderScheduler::worker_task(
    int number, const RenderRequest*& request, int& page, int& opening) const
{
    for (const Worker& worker : workers_) {
        if (worker.number != number) {
            continue;
        }
        // `request` is null when the worker is unbound or its document was released; `page` is 0
        // unless it renders. Answers 0 for an unknown worker.
        const Document* document = worker.document != 0 ? find(worker.document) : nullptr;
        request = document != nullptr ? &document->request : nullptr;
        page = worker.phase == worker_rendering ? worker.page : 0;
        opening = worker.phase == worker_opening;
        return 1;
    }
    return 0;
}

int
RenderScheduler::busy_workers() const
{
    int busy = 0;
    for (const Worker& worker : workers_) {
        // Opening and rendering workers both count as busy.
        busy += worker.phase != worker_idle;
    }
    return busy;
}

IdleReason
RenderScheduler::idle_reason() const
{
    // Reasons are checked in order: every worker busy, space seen, head not yet counted, work held
    // back by windows, and finally nothing left to do.
    if (busy_workers() >= limits_.workers) {
        return IdleReason::none;
    }
    if (space_seen_ != 0) {
        return IdleReason::space;
    }
    const std::size_t first = head_index();
    if (first < documents_.size() && documents_[first].pages < 0) {
        return IdleReason::head_opening;
    }
    for (const Document& document : documents_) {
        // Work exists while any unended document has pages waiting or no count yet.
        if (document.ended == 0 && (document.waiting > 0 || document.pages < 0)) {
            return IdleReason::windows;
        }
    }
    return IdleReason::no_work;
}

int
RenderScheduler::invariants_hold(std::string* broken) const
{
    auto fail = [broken](const std::string& what) {
        if (broken != nullptr) {
            *broken = what;
        }
        return 0;
    };
    // The pool never grows past limits_.workers.
    if (live_workers() > limits_.workers) {
        return fail("more workers than allowed");
    }
    int waiting_anywhere = 0;
    for (const Document& document : documents_) {
        // Each document's counters are recounted from the workers and the page states and
        // compared.
        const std::string name = "document " + std::to_string(document.id) + ": ";
        int workers = 0;
        int opening = 0;
        int rendering_workers = 0;
        for (const Worker& worker : workers_) {
            if (worker.document != document.id) {
                continue;
            }
            ++workers;
            opening += worker.phase == worker_opening;
            if (worker.phase == worker_rendering) {
                ++rendering_workers;
                if (worker.page < 1 || worker.page > document.pages ||
                    document.state[static_cast<std::size_t>(worker.page - 1)] != page_rendering) {
                    return fail(name + "a worker renders a page not in rendering");
                }
                for (const Worker& other : workers_) {
                    if (&other != &worker && other.document == document.id &&
                        other.phase == worker_rendering && other.page == worker.page) {
                        return fail(name + "two workers render one page");
                    }
                }
            }
        }
        if (workers != document.workers || opening != document.opening ||
            rendering_workers != document.rendering) {
            return fail(name + "worker counts differ from the workers");
        }
        if (document.pages < 0) {
            if (document.rendering != 0 || document.waiting != 0 || document.held != 0) {
                return fail(name + "pages counted before the count");
            }
            continue;
        }
        // Indexed by the page state value.
        int counted[4] = {};
        int held = 0;
        std::int64_t held_bytes = 0;
        for (int page = 0; page < document.pages; ++page) {
            const std::size_t at = static_cast<std::size_t>(page);
            ++counted[document.state[at]];
            if (document.held_page[at] != 0) {
                if (document.state[at] != page_done) {
                    return fail(name + "a held page that is not done");
                }
                ++held;
                held_bytes += document.bytes[at];
            }
        }
        // Every page is in exactly one state, so the four counters add up to the page count.
        if (document.waiting + document.rendering + document.written + document.failed !=
            document.pages) {
            return fail(name + "waiting + rendering + written + failed != pages");
        }
        if (counted[page_waiting] != document.waiting ||
            counted[page_rendering] != document.rendering ||
            counted[page_done] != document.written || counted[page_failed] != document.failed) {
            return fail(name + "page counters differ from the page states");
        }
        if (held != document.held || held_bytes != document.held_bytes ||
            document.held > document.written) {
            return fail(name + "held pages or bytes differ");
        }
        if (document.ended != 0 && (document.waiting != 0 || document.rendering != 0)) {
            return fail(name + "ended with pages to come");
        }
        waiting_anywhere += document.waiting;
    }
    // A head page can wait for room only while some page is waiting.
    if (head_space_wait_ != 0 && waiting_anywhere == 0) {
        return fail("a page waits for room with no page waiting");
    }
    return 1;
}

} // namespace engine
