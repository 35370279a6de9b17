#include "converter/document_conversion.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "converter/document_rendering.h"
#include "converter/image_settings.h"
#include "converter/options.h"
#include "converter/output_naming.h"
#include "converter/output_types.h"
#include "converter/run_log.h"
#include "imaging/image_library.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"

namespace converter {

namespace {

// The page number of a page file: the digits after the last underscore of its name.
std::uint64_t
page_number(const std::string& path)
{
    const std::string name = platform::split_path(path).name;
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == name.size()) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    std::uint64_t number = 0;
    for (std::size_t i = underscore + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' ||
            number > std::numeric_limits<std::uint64_t>::max() / 10) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return number;
}

// A job's tag: its document and its page number, 0 for a multi-page job.
std::int64_t
job_tag(std::int32_t document, int page_number)
{
    return (static_cast<std::int64_t>(document) << 32) | static_cast<std::uint32_t>(page_number);
}

// Saves and releases a job that has its pages and settings; 1 when the file was written.
int
save_job(std::int32_t job, std::int32_t name_option, const std::string& wanted, std::string name)
{
    const int saved = save_under_free_name(job, name_option, wanted, name);
    imaging::img_release(job);
    return saved;
}

class DocumentWriter;

// What the documents being written share: the names their jobs under way will write, and the
// documents whose jobs are still running, in batch order.
struct WritingState {
    std::set<std::string> names_in_flight;
    std::vector<ImageJobPool::Result> results;
    std::deque<std::unique_ptr<DocumentWriter>> finishing;
};

WritingState writing;

// One document from its turn until every one of its images is written: its pages are taken in
// page order as they come, each page's name chosen in turn and its job handed over at once. Each
// page file taken is appended to `listed_pages` before its job is made.
class DocumentWriter {
public:
    DocumentWriter(
        BatchRendering& rendering,
        std::unique_ptr<DocumentRender> render,
        const std::string& folder,
        std::vector<std::string>& listed_pages) :
        rendering_(rendering),
        render_(std::move(render)),
        folder_(folder),
        listed_pages_(listed_pages)
    {
    }

    // Hands over jobs for the pages that have come. 1 once every page is accounted for and
    // every job handed over; -1 when the run was interrupted.
    int feed();

    // Takes the result of one of its jobs.
    void job_done(const ImageJobPool::Result& result);

    // Every page is accounted for and every job has ended.
    int
    done() const
    {
        return fed_ && jobs_ == 0;
    }

    // Deletes the source when everything came out, ends the rendering and answers the status
    // line.
    std::string complete();

    std::int32_t
    id() const
    {
        return render_->id;
    }
    const DocumentRender&
    render() const
    {
        return *render_;
    }

    std::string lines; // the document's log lines, before its status

private:
    int
    multipage() const
    {
        return options.format == multipage_format && options.multipage == 1;
    }
    int start_page_job(int page_number);
    int start_multipage_job();
    int choose_free_name(const std::string& wanted, std::string& name);
    void take_page(int page_number);
    void remove_multipage_files();

    BatchRendering& rendering_;
    std::unique_ptr<DocumentRender> render_;
    std::string folder_;
    std::vector<std::string>& listed_pages_; // every page file taken, in page order
    std::vector<std::string> pages_;         // page files of a multi-page job
    std::vector<std::string> job_names_;     // by page number: the name its job writes
    int next_page_ = 1;
    int fed_ = 0;
    int jobs_ = 0;
    int all_written_ = 1;
    int rendered_ = 0;
};

DocumentWriter* find_writer(std::int32_t id, DocumentWriter* current);

// Waits for the next happening and hands finished jobs to their documents. 0 when interrupted.
int
wait_and_dispatch(BatchRendering& rendering, DocumentWriter* current)
{
    // Jobs that ran on this thread have their results already.
    int going =
        writing.results.empty() && rendering.can_wait() ? rendering.wait(writing.results) : 1;
    std::vector<ImageJobPool::Result> results;
    results.swap(writing.results);
    for (const ImageJobPool::Result& result : results) {
        DocumentWriter* writer = find_writer(static_cast<std::int32_t>(result.tag >> 32), current);
        if (writer != nullptr) {
            writer->job_done(result);
        }
    }
    return going && rendering.interrupted() == 0;
}

void
DocumentWriter::take_page(int page_number)
{
    rendering_.page_taken(*render_, page_number);
    render_->scratch.remove_file(render_->page_file_name(page_number));
}

// The page files of the multi-page job go once it has ended; the service was told of each as it
// came.
void
DocumentWriter::remove_multipage_files()
{
    for (const std::string& file : pages_) {
        render_->scratch.remove_file(platform::split_path(file).name + ".bmp");
    }
}

void
DocumentWriter::job_done(const ImageJobPool::Result& result)
{
    --jobs_;
    if (result.answer == 0) {
        all_written_ = 0;
    }
    const int page = static_cast<int>(result.tag & 0xFFFFFFFF);
    if (page != 0) {
        writing.names_in_flight.erase(job_names_[static_cast<std::size_t>(page)]);
        take_page(page);
    } else {
        writing.names_in_flight.erase(job_names_[0]);
        remove_multipage_files();
    }
}

// Chooses the name for `wanted`. A name that a job under way will write is not free yet: its
// turn comes once that job has ended, as it would one job at a time. 0 when interrupted.
int
DocumentWriter::choose_free_name(const std::string& wanted, std::string& name)
{
    for (;;) {
        choose_output_name(wanted, name);
        if (writing.names_in_flight.count(name) == 0) {
            writing.names_in_flight.insert(name);
            return 1;
        }
        if (wait_and_dispatch(rendering_, this) == 0) {
            return 0;
        }
    }
}

int
DocumentWriter::start_page_job(int page_number)
{
    const std::string page = render_->scratch.path() + render_->page_file_name(page_number);
    listed_pages_.push_back(page);
    const std::int32_t job = imaging::img_create();
    if (job <= 0) {
        all_written_ = 0;
        take_page(page_number);
        return 1;
    }
    imaging::img_add_page(job, page.c_str());
    apply_image_options(job);
    const std::string wanted = folder_ + platform::split_path(page).name + "." + options.extension;
    std::string name;
    if (choose_free_name(wanted, name) == 0) {
        imaging::img_release(job);
        return 0;
    }
    job_names_.resize(static_cast<std::size_t>(render_->pages) + 1);
    job_names_[static_cast<std::size_t>(page_number)] = name;
    ++jobs_;
    rendering_.run_job(
        job_tag(render_->id, page_number),
        [job, wanted, name] { return save_job(job, imaging::IMG_OPT_OUTPUT_FILE, wanted, name); },
        writing.results);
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
    for (const std::string& page : pages_) {
        imaging::img_add_page(job, page.c_str());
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
    rendering_.run_job(
        job_tag(render_->id, 0),
        [job, wanted, name] {
            return save_job(job, imaging::IMG_OPT_MULTIPAGE_FILE, wanted, name);
        },
        writing.results);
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
                const std::string page = render.scratch.path() + render.page_file_name(next_page_);
                listed_pages_.push_back(page);
                pages_.push_back(page);
                // The service need not hold back for it: the one job takes every page at the end.
                rendering_.page_taken(render, next_page_);
            } else if (start_page_job(next_page_) == 0) {
                return -1;
            }
        }
        ++next_page_;
    }
    if (!render.ended || (render.pages > 0 && next_page_ <= render.pages)) {
        return 0;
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
    const int succeeded = render_->pages > 0 && rendered_ == render_->pages && all_written_;
    // The source goes only when every page rendered and every image was written, and only
    // while the path still names the file that was converted.
    if (succeeded && options.delete_source == 1) {
        platform::FileIdentity now;
        if (render_->has_identity && platform::file_identity(render_->path, now) &&
            now == render_->identity) {
            platform::delete_file(render_->path);
        }
    }
    rendering_.finish(std::move(render_));
    return succeeded ? "Status=Succeed" : "Status=Failed";
}

DocumentWriter*
find_writer(std::int32_t id, DocumentWriter* current)
{
    if (current != nullptr && current->id() == id) {
        return current;
    }
    for (auto& writer : writing.finishing) {
        if (writer->id() == id) {
            return writer.get();
        }
    }
    return nullptr;
}

// Completes the documents at the front whose jobs have all ended, in batch order.
void
complete_finished_documents()
{
    while (!writing.finishing.empty() && writing.finishing.front()->done()) {
        std::unique_ptr<DocumentWriter> writer = std::move(writing.finishing.front());
        writing.finishing.pop_front();
        const std::string status = writer->complete();
        run_log += writer->lines;
        append_log_line(status);
    }
}

// Before a document's turn, the documents still being written whose deletion of their source
// could change what this one finds are completed.
int
settle_documents_before(BatchRendering& rendering, const std::string& document_path)
{
    if (options.delete_source != 1) {
        return 1;
    }
    platform::FileIdentity identity;
    const int has_identity = platform::file_identity(document_path, identity);
    for (;;) {
        int depends = 0;
        for (const auto& writer : writing.finishing) {
            const DocumentRender& render = writer->render();
            depends |= render.path == document_path ||
                (has_identity && render.has_identity && render.identity == identity);
        }
        if (!depends) {
            return 1;
        }
        if (wait_and_dispatch(rendering, nullptr) == 0) {
            return 0;
        }
        complete_finished_documents();
    }
}

} // namespace

void
convert_document(const std::string& document_path, const std::string& output_folder)
{
    std::string lines;
    lines += "Input=" + escape_log_text(document_path) + "\r\n";
    lines += "Output=" + escape_log_text(output_folder) + "\r\n";

    // A document converted on its own is rendered at once, with nothing ahead of it, and
    // written before this returns. In a batch, its images may still be under way when this
    // returns; its log lines then follow once every document before it is complete.
    BatchRendering* rendering = active_batch_rendering();
    BatchRendering own;
    const int in_batch = rendering != nullptr;
    if (!in_batch) {
        own.start({document_path}, 0);
        rendering = &own;
    }
    if (settle_documents_before(*rendering, document_path) == 0) {
        return;
    }
    // page_images lists this document's page files, each as it is taken.
    page_images.clear();
    auto writer = std::make_unique<DocumentWriter>(
        *rendering, rendering->take(document_path), output_folder, page_images);
    writer->lines = lines;
    for (;;) {
        const int fed = writer->feed();
        if (fed < 0) {
            return;
        }
        complete_finished_documents();
        if (fed > 0) {
            break;
        }
        if (wait_and_dispatch(*rendering, writer.get()) == 0) {
            return;
        }
    }
    writing.finishing.push_back(std::move(writer));
    complete_finished_documents();
    if (in_batch) {
        // The documents still being written stay few: each one holds its pages.
        while (writing.finishing.size() > rendering->documents_in_writing()) {
            if (wait_and_dispatch(*rendering, nullptr) == 0) {
                return;
            }
            complete_finished_documents();
        }
    } else {
        finish_document_writing(*rendering);
    }
}

int
finish_document_writing(BatchRendering& rendering)
{
    while (!writing.finishing.empty()) {
        if (wait_and_dispatch(rendering, nullptr) == 0) {
            // Interrupted: what has not ended is not logged.
            complete_finished_documents();
            writing.finishing.clear();
            writing.names_in_flight.clear();
            return 0;
        }
        complete_finished_documents();
    }
    return 1;
}

void
scan_scratch_folder(std::string& folder, int mode)
{
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    std::vector<platform::FolderEntry> entries;
    if (!platform::list_folder(folder, entries)) {
        return;
    }
    std::vector<std::string> pages;
    for (const auto& entry : entries) {
        if (entry.is_folder) {
            continue;
        }
        const std::string path = folder + entry.name;
        if (mode == scratch_delete) {
            platform::delete_file(path);
        } else {
            pages.push_back(path);
        }
    }
    if (mode == scratch_delete) {
        platform::remove_folder(folder);
        return;
    }
    // Page-number order, which name order is only while the numbers have four digits.
    std::stable_sort(pages.begin(), pages.end(), [](const std::string& a, const std::string& b) {
        return page_number(a) < page_number(b);
    });
    page_images.insert(page_images.end(), pages.begin(), pages.end());
}

} // namespace converter
