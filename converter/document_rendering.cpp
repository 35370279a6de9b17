#include "converter/document_rendering.h"

#include <cstdio>
#include <poll.h>

#include "converter/options.h"
#include "converter/text_utils.h"
#include "engine/output_pattern.h"
#include "platform/paths.h"
#include "platform/temp_folder.h"

namespace converter {

namespace {

BatchRendering* active_rendering = nullptr;

} // namespace

std::string
DocumentRender::page_file_name(int page_number) const
{
    return engine::page_file_name(name, page_number);
}

BatchRendering*
active_batch_rendering()
{
    return active_rendering;
}

void
set_active_batch_rendering(BatchRendering* rendering)
{
    active_rendering = rendering;
}

BatchRendering::~BatchRendering()
{
    stop();
}

int
BatchRendering::start(const std::vector<std::string>& documents, int for_batch)
{
    const engine::RenderLimits limits = engine::read_render_limits();
    if (for_batch != 0) {
        interrupts_.start();
    }
    // The service is forked before any thread exists.
    service_running_ = service_.start(limits);
    if (for_batch != 0) {
        use_pool_ = pool_.start(limits.workers);
        // One worker means one document at a time, as the run would go without any of this.
        look_ahead_ = limits.workers > 1 ? static_cast<std::size_t>(2 * limits.workers) : 0;
    }
    batch_ = documents;
    next_ahead_ = 0;

    // Every document fails when the temporary folder is not safe to render into.
    temp_ = platform::temp_folder();
    make_path_folders(temp_);
    std::string problem;
    temp_ok_ = platform::check_temp_folder(temp_, problem);
    if (!temp_ok_) {
        std::fprintf(stderr, "pagorax: %s\n", problem.c_str());
    } else if (for_batch != 0) {
        // Runs that were killed left their folders: none of them holds its lock any longer.
        platform::remove_stale_scratch_folders(temp_, "zarn.");
    }
    return service_running_;
}

std::unique_ptr<DocumentRender>
BatchRendering::hand_over(const std::string& path, int first)
{
    auto render = std::make_unique<DocumentRender>();
    render->id = next_id_++;
    render->path = path;
    render->name = platform::split_path(path).name;
    render->has_identity = platform::file_identity(path, render->identity);
    if (temp_ok_ && service_running_) {
        make_path_folders(temp_);
    }
    if (!temp_ok_ || !service_running_ ||
        !platform::ScratchFolder::create(temp_, "zarn.", render->scratch)) {
        render->ended = render->released = 1;
        return render;
    }
    engine::RenderRequest request;
    request.input = path;
    request.pattern = engine::page_file_pattern(render->scratch.path(), render->name);
    request.x_dpi = options.x_dpi;
    request.y_dpi = options.y_dpi;
    if (service_.submit(render->id, request, first) == 0) {
        render->ended = render->released = 1;
    }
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
    if (render != nullptr) {
        platform::FileIdentity now;
        const int has_now = platform::file_identity(path, now);
        if (has_now != render->has_identity || (has_now && !(now == render->identity))) {
            // The source changed since it was handed over: what was rendered is not its own.
            finish(std::move(render));
        }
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
            }
            break;
        case engine::RenderEventKind::page:
            if (event.value >= 1 && event.value <= render->pages) {
                render->page[static_cast<std::size_t>(event.value - 1)] =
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

int
BatchRendering::wait(std::vector<ImageJobPool::Result>& results)
{
    if (interrupted_ != 0) {
        return 0;
    }
    pollfd polled[3] = {
        {service_running_ ? service_.descriptor() : -1, POLLIN, 0},
        {use_pool_ ? pool_.descriptor() : -1, POLLIN, 0},
        {interrupts_.descriptor(), POLLIN, 0},
    };
    if (poll(polled, 3, -1) < 0) {
        return 1;
    }
    if (polled[2].revents != 0) {
        interrupted_ = interrupts_.take();
        if (interrupted_ != 0) {
            // Nothing is rendered any more, and no image job starts.
            service_.stop();
            service_running_ = 0;
            pool_.drop_queued();
            return 0;
        }
    }
    if (polled[1].revents != 0) {
        pool_.take_results(results);
    }
    if (polled[0].revents != 0) {
        engine::RenderEvent event;
        if (service_.read_event(event) == 0) {
            // The service died: nothing more will be rendered.
            std::fprintf(stderr, "pagorax: the rendering service ended unexpectedly\n");
            service_gone();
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
BatchRendering::page_taken(const DocumentRender& render, int page_number)
{
    service_.consumed(render.id, page_number);
}

void
BatchRendering::wait_until_released(DocumentRender& render)
{
    while (!render.released && service_running_) {
        engine::RenderEvent event;
        if (service_.read_event(event) == 0) {
            service_gone();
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
