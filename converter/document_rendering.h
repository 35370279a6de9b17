#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "converter/image_jobs.h"
#include "engine/render_service.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/scratch_folder.h"

namespace converter {

// One document's rendering, from its hand-over to the rendering service until its release: its
// private scratch folder, the identity of the source when it was handed over, and its pages as
// the service reports them.
struct DocumentRender {
    enum PageState : signed char { page_waiting = 0, page_rendered = 1, page_failed = -1 };

    std::int32_t id = 0;
    std::string path;
    std::string name; // the document name: file name without its folder and extension
    platform::FileIdentity identity;
    int has_identity = 0;
    platform::ScratchFolder scratch;
    int pages = -1; // -1 until the service reports the count
    std::vector<PageState> page;
    int ended = 0;
    int released = 0;

    // The page file's name in the scratch folder, as the pattern names it.
    std::string page_file_name(int page_number) const;
};

// The rendering of a batch: the rendering service, the image job threads, and the documents
// rendered ahead of their turn. While one is active, `convert_document` takes each document's
// rendering from it; without one, every document is rendered at its turn on its own and its
// image jobs run on the calling thread.
class BatchRendering {
public:
    BatchRendering() = default;
    ~BatchRendering();
    BatchRendering(const BatchRendering&) = delete;
    BatchRendering& operator=(const BatchRendering&) = delete;

    // Starts the service and the threads, and holds back the signals that ask the run to stop.
    // `documents` is the batch, in its order. With `for_batch` 0, nothing is rendered ahead and
    // no thread is started.
    int start(const std::vector<std::string>& documents, int for_batch);

    // The rendering of the document at its turn: the one rendered ahead when the source is
    // still the file it was then, else a fresh one. Documents after it are handed over as far
    // as the look-ahead allows.
    std::unique_ptr<DocumentRender> take(const std::string& path);

    // Ends a document: the service forgets it, and its scratch folder is emptied and removed.
    void finish(std::unique_ptr<DocumentRender> render);

    // Waits until something happens: a service event (applied to its document) or finished
    // image jobs (added to `results`). Answers 0 when the run has been asked to stop or the
    // service is gone.
    int wait(std::vector<ImageJobPool::Result>& results);

    // Runs an image job: on the threads in a batch, else at once.
    void run_job(
        std::int64_t tag, std::function<int()> work, std::vector<ImageJobPool::Result>& results);

    // Whether waiting can bring anything: the service runs, or image jobs are under way.
    int
    can_wait() const
    {
        return service_running_ || (use_pool_ && pool_.pending() > 0);
    }

    // The service reports what has been taken out of the scratch folder.
    void page_taken(const DocumentRender& render, int page_number);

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

    // Stops everything: workers, threads, scratch folders. Queued image jobs are dropped when
    // the run was interrupted.
    void stop();

private:
    std::unique_ptr<DocumentRender> hand_over(const std::string& path, int first);
    void top_up();
    void apply(const engine::RenderEvent& event, DocumentRender* render);
    void service_gone();
    DocumentRender* find(std::int32_t id);
    void wait_until_released(DocumentRender& render);

    engine::RenderService service_;
    ImageJobPool pool_;
    platform::InterruptWatch interrupts_;
    int service_running_ = 0;
    int use_pool_ = 0;
    int interrupted_ = 0;
    std::string temp_;
    int temp_ok_ = 0;
    std::int32_t next_id_ = 1;
    std::vector<std::string> batch_;
    std::size_t next_ahead_ = 0; // position in batch_ of the next document to hand over
    std::size_t look_ahead_ = 0;
    std::deque<std::unique_ptr<DocumentRender>> ahead_;
    DocumentRender* current_ = nullptr;
};

// The active batch rendering, or nullptr.
BatchRendering* active_batch_rendering();
void set_active_batch_rendering(BatchRendering* rendering);

} // namespace converter
