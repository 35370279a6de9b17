#include "converter/document_writer.h"

#include <cstdio>

#include "converter/document_conversion.h"
#include "converter/image_settings.h"
#include "converter/options.h"
#include "converter/output_naming.h"
#include "converter/output_types.h"
#include "engine/output_pattern.h"
#include "imaging/image_library.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace converter {

namespace {

// Saves and releases a job that has its pages and settings; 1 when the file was written.
int
save_job(std::int32_t job, std::int32_t name_option, const std::string& wanted, std::string name)
{
    const int saved = save_under_free_name(job, name_option, wanted, name);
    imaging::img_release(job);
    return saved;
}

int
job_page(std::int64_t tag)
{
    return static_cast<int>(tag & 0xFFFFFFFF);
}

} // namespace

std::int64_t
job_tag(std::int32_t document, int page_number)
{
    return (static_cast<std::int64_t>(document) << 32) | static_cast<std::uint32_t>(page_number);
}

std::int32_t
job_document(std::int64_t tag)
{
    return static_cast<std::int32_t>(tag >> 32);
}

DocumentWriter::DocumentWriter(
    BatchConversion& batch,
    std::unique_ptr<DocumentRender> render,
    const std::string& folder,
    std::vector<std::string>& listed_pages) :
    batch_(batch),
    render_(std::move(render)),
    folder_(folder),
    listed_pages_(listed_pages)
{
}

int
DocumentWriter::multipage() const
{
    return options.format == multipage_format && options.multipage == 1;
}

// The page files of the multi-page job go once it has ended; the service was told of each as it
// came.
void
DocumentWriter::remove_multipage_files()
{
    for (const int page : pages_) {
        batch_.rendering().page_done(*render_, page);
    }
}

void
DocumentWriter::job_done(const ImageJobPool::Result& result)
{
    --jobs_;
    const int page = job_page(result.tag);
    if (result.answer == 0) {
        all_written_ = 0;
        if (page != 0) {
            std::fprintf(
                stderr,
                "pagorax: %s: the image of page %d was not written\n",
                render_->path.c_str(),
                page);
        } else {
            std::fprintf(
                stderr,
                "pagorax: %s: its multi-page image was not written\n",
                render_->path.c_str());
        }
    }
    batch_.names_in_flight().erase(job_names_[static_cast<std::size_t>(page)]);
    if (page != 0) {
        batch_.rendering().page_done(*render_, page);
    } else {
        remove_multipage_files();
    }
}

// Chooses the name for `wanted`. A name that a job under way will write is not free yet: its
// turn comes once that job has ended, as it would one job at a time. 0 when interrupted.
int
DocumentWriter::choose_free_name(const std::string& wanted, std::string& name)
{
    for (;;) {
        choose_writable_name(wanted, name);
        if (batch_.names_in_flight().count(name) == 0) {
            batch_.names_in_flight().insert(name);
            return 1;
        }
        if (batch_.wait_and_dispatch(this) == 0) {
            return 0;
        }
    }
}

int
DocumentWriter::start_page_job(int page_number)
{
    const std::string page = render_->page_file_path(page_number);
    listed_pages_.push_back(page);
    batch_.rendering().page_taken(*render_, page_number, 0);
    const std::int32_t job = imaging::img_create();
    if (job <= 0) {
        all_written_ = 0;
        batch_.rendering().page_done(*render_, page_number);
        return 1;
    }
    imaging::img_add_page(job, page.c_str());
    apply_image_options(job);
    // Named after the document's page, whatever the page file in the scratch folder is called.
    const std::string wanted = folder_ +
        platform::split_path(engine::page_file_name(render_->name, page_number)).name + "." +
        options.extension;
    std::string name;
    if (choose_free_name(wanted, name) == 0) {
        imaging::img_release(job);
        return 0;
    }
    job_names_.resize(static_cast<std::size_t>(render_->pages) + 1);
    job_names_[static_cast<std::size_t>(page_number)] = name;
    ++jobs_;
    batch_.rendering().run_job(
        job_tag(render_->id, page_number),
        [job, wanted, name] { return save_job(job, imaging::IMG_OPT_OUTPUT_FILE, wanted, name); },
        batch_.results());
    return 1;
}

int
DocumentWriter::start_multipage_job()
{
    const std::int32_t job = imaging::img_create();
    if (job <= 0) {
        all_written_ = 0;
        remove_multipage_files();
        return 1;
    }
    imaging::img_set_option(job, imaging::IMG_OPT_MULTIPAGE, nullptr, 1, 0);
    for (const int page : pages_) {
        imaging::img_add_page(job, render_->page_file_path(page).c_str());
    }
    apply_image_options(job);
    const std::string wanted = folder_ + render_->name + ".tif";
    std::string name;
    if (choose_free_name(wanted, name) == 0) {
        imaging::img_release(job);
        return 0;
    }
    job_names_.resize(1);
    job_names_[0] = name;
    ++jobs_;
    batch_.rendering().run_job(
        job_tag(render_->id, 0),
        [job, wanted, name] {
            return save_job(job, imaging::IMG_OPT_MULTIPAGE_FILE, wanted, name);
        },
        batch_.results());
    return 1;
}

int
DocumentWriter::feed()
{
    DocumentRender& render = *render_;
    while (render.pages > 0 && next_page_ <= render.pages &&
           render.page[static_cast<std::size_t>(next_page_ - 1)] != DocumentRender::page_waiting) {
        if (render.page[static_cast<std::size_t>(next_page_ - 1)] ==
            DocumentRender::page_rendered) {
            ++rendered_;
            if (multipage()) {
                listed_pages_.push_back(render.page_file_path(next_page_));
                pages_.push_back(next_page_);
                // The service need not hold back for it: the one job takes every page at the end.
                batch_.rendering().page_taken(render, next_page_, 1);
            } else if (start_page_job(next_page_) == 0) {
                return -1;
            }
        }
        ++next_page_;
    }
    // Every page accounted for, or a document that ended without pages.
    const int all_pages = render.pages > 0 ? next_page_ > render.pages : render.ended;
    if (!all_pages) {
        return 0;
    }
    // Pages rendered from a source rewritten meanwhile may mix both versions.
    if (render.pages > 0 && !render.source_unchanged()) {
        source_kept_ = 0;
        std::fprintf(
            stderr,
            "pagorax: %s: the document changed while it was converted; it is not taken as "
            "converted\n",
            render.path.c_str());
    }
    if (multipage() && !pages_.empty() && start_multipage_job() == 0) {
        return -1;
    }
    fed_ = 1;
    return 1;
}

std::string
DocumentWriter::complete()
{
    const int succeeded =
        render_->pages > 0 && rendered_ == render_->pages && all_written_ && source_kept_;
    // The source goes only when every page rendered and every image was written, and only
    // while the path still names the file that was converted.
    if (succeeded && options.delete_source == 1 && render_->has_identity &&
        render_->source_unchanged()) {
        platform::delete_file(render_->path);
    }
    batch_.rendering().finish(std::move(render_));
    return succeeded ? "Status=Succeed" : "Status=Failed";
}

} // namespace converter
