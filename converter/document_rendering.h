#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter/image_jobs.h"
#include "engine/render_service.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/scratch_folder.h"

namespace converter {

// The name that every scratch folder of this program begins with, also the ones left by a run
// that was killed.
inline constexpr const char* scratch_prefix = "zarn.";

// One document's rendering, from its hand-over to the rendering service until its release: its
// private scratch folder, the identity of the source when it was handed over, and its pages as
// the service reports them.
struct DocumentRender {
    enum PageState : signed char { page_waiting = 0, page_rendered = 1, page_failed = -1 };
    // What the writer made of a page: not yet taken, taken (its file still in use), or done
    // with (its file removed).
    enum PageUse : unsigned char { use_none = 0, use_taken = 1, use_done = 2 };

    std::int32_t id = 0;
    std::string path;
    std::string name; // the document name: file name without its folder and extension
    // The name the page files bear: the document name, or a short stand-in where that would
    // make a page file's name longer than any output name of the document.
    std::string page_stem;
    platform::FileIdentity identity;
    int has_identity = 0;
    platform::ScratchFolder scratch;
    engine::RenderRequest request;
    int pages = -1; // -1 until the service reports the count
    std::vector<PageState> page;
    std::vector<PageUse> use; // by page index; kept when the document is rendered again
    int ended = 0;
    int released = 0;

    // The page file's name in the scratch folder, as the pattern names it.
    std::string page_file_name(int page_number) const;
    // The page file's path.
    std::string page_file_path(int page_number) const;
    // Whether the source is still the file that was handed over.
    int source_unchanged() const;
};

// The rendering of a batch: the rendering service, the image job threads, and the documents
// rendered ahead of their turn.
class BatchRendering {
public:
    BatchRendering() = default;
    ~BatchRendering();
    BatchRendering(const BatchRendering&) = delete;
    BatchRendering& operator=(const BatchRendering&) = delete;

    // Starts the service and the threads, and holds back the signals that ask the run to stop.
    // `documents` is the batch, in its order.
    int start(const std::vector<std::string>& documents);

    // The rendering of the document at its turn: the one rendered ahead when the source is
    // still the file it was then, else a fresh one. Documents after it are handed over as far
    // as the look-ahead allows.
    std::unique_ptr<DocumentRender> take(const std::string& path);

    // Ends a document: the service forgets it, and its scratch folder is emptied and removed.
    void finish(std::unique_ptr<DocumentRender> render);

    // Waits until something happens: a service event (applied to its document) or finished
    // image jobs (added to `results`). Answers 0 when the run has been asked to stop.
    int wait(std::vector<ImageJobPool::Result>& results);

    // Runs an image job on the threads, or at once when none could be started.
    void run_job(
        std::int64_t tag, std::function<int()> work, std::vector<ImageJobPool::Result>& results);

    // Whether waiting can bring anything: the service runs, or image jobs have results to come.
    int
    can_wait() const
    {
        return service_running_ || (use_pool_ && pool_.pending() > 0);
    }

    // The writer has taken the page; `held_to_end` when its file stays until the document's
    // one job has ended (the service need not hold back for it).
    void page_taken(DocumentRender& render, int page_number, int held_to_end);
    // The writer is done with the page: its file goes.
    void page_done(DocumentRender& render, int page_number);

    // How many documents may still be writing their images while the next one takes its turn.
    std::size_t
    documents_in_writing() const
    {
        return look_ahead_;
    }

    // The signal that asked the run to stop, 0 when none did.
    int
    interrupted() const
    {
        return interrupted_;
    }

    // After an interruption: lets the running image jobs end (the queued ones are dropped) and
    // hands over their results.
    void end_jobs(std::vector<ImageJobPool::Result>& results);

    // Stops everything: workers, threads, scratch folders. Queued image jobs are dropped when
    // the run was interrupted.
    void stop();

private:
    std::unique_ptr<DocumentRender> hand_over(const std::string& path, int first);
    void submit(DocumentRender& render, int first);
    void top_up();
    void apply(const engine::RenderEvent& event, DocumentRender* render);
    void service_ended();
    void service_gone();
    DocumentRender* find(std::int32_t id);
    void wait_until_released(DocumentRender& render);

    engine::RenderService service_;
    ImageJobPool pool_;
    platform::InterruptWatch interrupts_;
    int service_running_ = 0;
    int use_pool_ = 0;
    int interrupted_ = 0;
    // Set when the service was started again and no page has come out of the new one yet.
    int restarted_without_page_ = 0;
    std::string temp_;
    int temp_ok_ = 0;
    std::int32_t next_id_ = 1;
    std::vector<std::string> batch_;
    std::size_t next_ahead_ = 0; // position in batch_ of the next document to hand over
    std::size_t look_ahead_ = 0;
    std::deque<std::unique_ptr<DocumentRender>> ahead_;
    DocumentRender* current_ = nullptr;
};

} // namespace converter
