#include "converter/document_rendering.h"

#include <cstdio>

#include "converter/options.h"
#include "converter/text_utils.h"
#include "engine/output_pattern.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/temp_folder.h"
#include "platform/waiting.h"

namespace converter {

namespace {

// The page files' name when the document's own would not fit: the scratch folder is the
// document's alone, so any name tells its pages apart.
constexpr const char* short_page_stem = "p";

// Buffers up to this size come from the heap and are reused; larger ones (whole pages) are
// mapped, and kept by the image library's threads. The heap gives back what lies free above it
// only beyond the second figure.
constexpr long kept_block_bytes = 32L << 20;
constexpr long kept_trim_bytes = 256L << 20;

// The stem of a document's page files: its name, unless a page file's name would then be
// longer than a file name may be (its multi-page TIFF, four bytes longer than the name, may
// still fit).
std::string
choose_page_stem(const std::string& name)
{
    return engine::page_file_name(name, 1).size() <= platform::max_name_bytes ? name
                                                                              : short_page_stem;
}

} // namespace

std::string
DocumentRender::page_file_name(int page_number) const
{
    return engine::page_file_name(page_stem, page_number);
}

std::string
DocumentRender::page_file_path(int page_number) const
{
    return scratch.path() + page_file_name(page_number);
}

int
DocumentRender::source_unchanged() const
{
    platform::FileIdentity now;
    const int has_now = platform::file_identity(path, now);
    return has_now == has_identity && (!has_now || now == identity);
}

BatchRendering::~BatchRendering()
{
    stop();
}

int
BatchRendering::start(const std::vector<std::string>& documents)
{
    const engine::RenderLimits limits = engine::read_render_limits();
    interrupts_.start();
    // The service is forked before any thread exists.
    service_running_ = service_.start(limits);
    // The image jobs' buffers below the largest page blocks (which the image library keeps
    // itself) stay in the process from page to page; the service keeps its own settings.
    platform::keep_freed_memory(kept_block_bytes, kept_trim_bytes);
    use_pool_ = pool_.start(limits.workers);
    // One worker means one document at a time, as the run would go without any of this.
    look_ahead_ = limits.workers > 1 ? static_cast<std::size_t>(limits.look_ahead) : 0;
    batch_ = documents;
    next_ahead_ = 0;

    // Every document fails when the temporary folder is not safe to render into.
    temp_ = platform::temp_folder();
    make_path_folders(temp_);
    std::string problem;
    temp_ok_ = platform::check_temp_folder(temp_, problem);
    if (!temp_ok_) {
        std::fprintf(stderr, "pagorax: %s\n", problem.c_str());
    } else {
        // Runs that were killed left their folders: none of them holds its lock any longer.
        platform::remove_stale_scratch_folders(temp_, scratch_prefix);
    }
    return service_running_;
}

void
BatchRendering::submit(DocumentRender& render, int first)
{
    const int sent = service_.submit(render.id, render.request, first);
    if (sent > 0) {
        return;
    }
    // A refusal of the request ends the document; a service that is gone is replaced, and the
    // document goes to the new one.
    if (sent < 0 && service_running_) {
        service_ended();
        if (service_running_ && service_.submit(render.id, render.request, first) > 0) {
            return;
        }
    }
    render.ended = render.released = 1;
}

std::unique_ptr<DocumentRender>
BatchRendering::hand_over(const std::string& path, int first)
{
    auto render = std::make_unique<DocumentRender>();
    render->id = next_id_++;
    render->path = path;
    render->name = platform::split_path(path).name;
    render->page_stem = choose_page_stem(render->name);
    render->has_identity = platform::file_identity(path, render->identity);
    if (temp_ok_ && service_running_) {
        make_path_folders(temp_);
    }
    if (!temp_ok_ || !service_running_ ||
        !platform::ScratchFolder::create(temp_, scratch_prefix, render->scratch)) {
        render->ended = render->released = 1;
        return render;
    }
    render->request.input = path;
    render->request.pattern = engine::page_file_pattern(render->scratch.path(), render->page_stem);
    render->request.x_dpi = options.x_dpi;
    render->request.y_dpi = options.y_dpi;
    submit(*render, first);
    return render;
}

void
BatchRendering::top_up()
{
    while (next_ahead_ < batch_.size() && ahead_.size() < look_ahead_) {
        ahead_.push_back(hand_over(batch_[next_ahead_], 0));
        ++next_ahead_;
    }
}

std::unique_ptr<DocumentRender>
BatchRendering::take(const std::string& path)
{
    std::unique_ptr<DocumentRender> render;
    if (!ahead_.empty() && ahead_.front()->path == path) {
        render = std::move(ahead_.front());
        ahead_.pop_front();
    } else if (next_ahead_ < batch_.size() && batch_[next_ahead_] == path && ahead_.empty()) {
        ++next_ahead_;
    }
    if (render != nullptr && !render->source_unchanged()) {
        // The source changed since it was handed over: what was rendered is not its own.
        finish(std::move(render));
    }
    if (render == nullptr) {
        render = hand_over(path, 1);
    }
    current_ = render.get();
    top_up();
    return render;
}

DocumentRender*
BatchRendering::find(std::int32_t id)
{
    if (current_ != nullptr && current_->id == id) {
        return current_;
    }
    for (auto& render : ahead_) {
        if (render->id == id) {
            return render.get();
        }
    }
    return nullptr;
}

void
BatchRendering::apply(const engine::RenderEvent& event, DocumentRender* render)
{
    if (render == nullptr) {
        return;
    }
    switch (event.kind) {
        case engine::RenderEventKind::page_count:
            render->pages = event.value;
            if (event.value > 0) {
                render->page.assign(
                    static_cast<std::size_t>(event.value), DocumentRender::page_waiting);
                render->use.resize(static_cast<std::size_t>(event.value), DocumentRender::use_none);
            }
            break;
        case engine::RenderEventKind::page:
            if (event.value >= 1 && event.value <= render->pages) {
                const std::size_t index = static_cast<std::size_t>(event.value - 1);
                if (event.ok != 0) {
                    restarted_without_page_ = 0;
                }
                if (render->use[index] != DocumentRender::use_none) {
                    // Rendered again after the service was replaced, but taken before: the
                    // writer has it already.
                    if (event.ok != 0) {
                        if (render->use[index] == DocumentRender::use_done) {
                            render->scratch.remove_file(render->page_file_name(event.value));
                        }
                        service_.consumed(render->id, event.value);
                    }
                    break;
                }
                render->page[index] =
                    event.ok != 0 ? DocumentRender::page_rendered : DocumentRender::page_failed;
            }
            break;
        case engine::RenderEventKind::document_end:
            render->ended = 1;
            break;
        case engine::RenderEventKind::released:
            render->released = 1;
            break;
    }
}

// Nothing more will be rendered: every page not yet out fails.
void
BatchRendering::service_gone()
{
    service_running_ = 0;
    auto give_up = [](DocumentRender& render) {
        for (auto& state : render.page) {
            if (state == DocumentRender::page_waiting) {
                state = DocumentRender::page_failed;
            }
        }
        render.ended = render.released = 1;
    };
    if (current_ != nullptr) {
        give_up(*current_);
    }
    for (auto& render : ahead_) {
        give_up(*render);
    }
}

// The service ended without being asked to. A new one renders again, from the start, every
// document that was not fully rendered; when the new one too ends before any page came out of
// it, the batch gives up rendering.
void
BatchRendering::service_ended()
{
    const DocumentRender* about = current_ != nullptr && !current_->ended
        ? current_
        : (!ahead_.empty() ? ahead_.front().get() : nullptr);
    const std::string document = about != nullptr ? about->path : std::string("the batch");
    for (;;) {
        if (restarted_without_page_ || service_.restart() == 0) {
            std::fprintf(
                stderr,
                "pagorax: %s: the rendering service ended unexpectedly again; this document "
                "and the ones after it are not converted\n",
                document.c_str());
            service_gone();
            return;
        }
        restarted_without_page_ = 1;
        std::vector<DocumentRender*> in_flight;
        if (current_ != nullptr && !current_->ended) {
            in_flight.push_back(current_);
        }
        for (auto& render : ahead_) {
            if (!render->ended) {
                in_flight.push_back(render.get());
            }
        }
        int handed = 1;
        for (DocumentRender* render : in_flight) {
            render->pages = -1;
            render->page.clear();
            render->released = 0;
            const int sent = service_.submit(render->id, render->request, 0);
            if (sent < 0) {
                handed = 0; // the new service is gone already
                break;
            }
            if (sent == 0) {
                render->ended = render->released = 1;
            }
        }
        if (handed) {
            std::fprintf(
                stderr,
                "pagorax: %s: the rendering service ended unexpectedly; a new one renders "
                "the documents under way again\n",
                document.c_str());
            return;
        }
    }
}

int
BatchRendering::wait(std::vector<ImageJobPool::Result>& results)
{
    if (interrupted_ != 0) {
        return 0;
    }
    const int descriptors[3] = {
        service_running_ ? service_.descriptor() : -1,
        use_pool_ ? pool_.descriptor() : -1,
        interrupts_.descriptor(),
    };
    int ready[3] = {0, 0, 0};
    if (platform::wait_readable(descriptors, ready, 3) == 0) {
        return 1;
    }
    if (ready[2] != 0) {
        interrupted_ = interrupts_.take();
        if (interrupted_ != 0) {
            // Nothing is rendered any more, and no image job starts.
            service_.stop();
            service_running_ = 0;
            pool_.drop_queued();
            return 0;
        }
    }
    if (ready[1] != 0) {
        pool_.take_results(results);
    }
    if (ready[0] != 0) {
        engine::RenderEvent event;
        if (service_.read_event(event) == 0) {
            service_ended();
        } else {
            apply(event, find(event.document));
        }
    }
    return 1;
}

void
BatchRendering::run_job(
    std::int64_t tag, std::function<int()> work, std::vector<ImageJobPool::Result>& results)
{
    if (use_pool_) {
        pool_.submit(tag, std::move(work));
    } else {
        results.push_back({tag, work()});
    }
}

void
BatchRendering::page_taken(DocumentRender& render, int page_number, int held_to_end)
{
    render.use[static_cast<std::size_t>(page_number - 1)] = DocumentRender::use_taken;
    if (held_to_end) {
        service_.consumed(render.id, page_number);
    }
}

void
BatchRendering::page_done(DocumentRender& render, int page_number)
{
    render.use[static_cast<std::size_t>(page_number - 1)] = DocumentRender::use_done;
    render.scratch.remove_file(render.page_file_name(page_number));
    service_.consumed(render.id, page_number);
}

void
BatchRendering::wait_until_released(DocumentRender& render)
{
    while (!render.released && service_running_) {
        engine::RenderEvent event;
        if (service_.read_event(event) == 0) {
            // Its workers went with the service.
            render.released = 1;
            service_ended();
            break;
        }
        apply(event, event.document == render.id ? &render : find(event.document));
    }
}

void
BatchRendering::finish(std::unique_ptr<DocumentRender> render)
{
    if (render == nullptr) {
        return;
    }
    if (current_ == render.get()) {
        current_ = nullptr;
    }
    if (!render->released && service_running_) {
        service_.release(render->id);
        // Until its workers are gone they may still write into its folder.
        if (!render->ended) {
            wait_until_released(*render);
        }
    }
    render->scratch.remove();
}

void
BatchRendering::end_jobs(std::vector<ImageJobPool::Result>& results)
{
    pool_.drop_queued();
    pool_.stop();
    use_pool_ = 0;
    pool_.take_results(results);
}

void
BatchRendering::stop()
{
    // Workers first, so that nothing writes into a scratch folder any more; then the image
    // jobs (only the running ones when interrupted); then the folders.
    service_.stop();
    service_running_ = 0;
    if (interrupted_ != 0) {
        pool_.drop_queued();
    }
    pool_.stop();
    use_pool_ = 0;
    ahead_.clear();
    current_ = nullptr;
    // A signal that came after the last wait still ends the run, after its log. Once one has
    // come, the signals stay held back until the run ends by it.
    if (interrupted_ == 0) {
        interrupted_ = interrupts_.take();
    }
    if (interrupted_ == 0) {
        interrupts_.stop();
    }
}

} // namespace converter
