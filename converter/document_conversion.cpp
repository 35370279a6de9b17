#include "converter/document_conversion.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "converter/document_rendering.h"
#include "converter/image_settings.h"
#include "converter/options.h"
#include "converter/output_naming.h"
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

// A job's tag: its page number, or 0 for the one multi-page job.
constexpr std::int64_t multipage_tag = 0;

// Saves and releases a job that has its pages and settings; 1 when the file was written.
int
save_job(std::int32_t job, std::int32_t name_option, const std::string& wanted, std::string name)
{
    const int saved = save_under_free_name(job, name_option, wanted, name);
    imaging::img_release(job);
    return saved;
}

// One document at its turn: its pages are written as they come, in page order.
class DocumentWriter {
public:
    DocumentWriter(BatchRendering& rendering, DocumentRender& render, const std::string& folder) :
        rendering_(rendering),
        render_(render),
        folder_(folder)
    {
    }

    // Answers 1 when every page rendered and every image was written, 0 otherwise, and -1 when
    // the run was interrupted.
    int run();

private:
    int
    multipage() const
    {
        return options.format == imaging::FORMAT_TIFF && options.multipage == 1;
    }
    void start_page_job(int page_number);
    int start_multipage_job();
    void collect();
    int wait();
    void take_page(int page_number);

    BatchRendering& rendering_;
    DocumentRender& render_;
    const std::string& folder_;
    std::vector<ImageJobPool::Result> results_;
    std::set<std::string> names_in_flight_;
    std::vector<std::string> name_of_tag_;
    int jobs_ = 0;
    int all_written_ = 1;
    int rendered_ = 0;
};

int
DocumentWriter::wait()
{
    return rendering_.can_wait() ? rendering_.wait(results_) : 1;
}

void
DocumentWriter::take_page(int page_number)
{
    rendering_.page_taken(render_, page_number);
    render_.scratch.remove_file(render_.page_file_name(page_number));
}

// Takes the results of finished jobs: each page file goes as soon as its image is written.
void
DocumentWriter::collect()
{
    for (const ImageJobPool::Result& result : results_) {
        --jobs_;
        if (result.answer == 0) {
            all_written_ = 0;
        }
        if (result.tag != multipage_tag) {
            const int page = static_cast<int>(result.tag);
            names_in_flight_.erase(name_of_tag_[static_cast<std::size_t>(page)]);
            take_page(page);
        }
    }
    results_.clear();
}

void
DocumentWriter::start_page_job(int page_number)
{
    const std::string page = render_.scratch.path() + render_.page_file_name(page_number);
    page_images.push_back(page);
    const std::int32_t job = imaging::img_create();
    if (job <= 0) {
        all_written_ = 0;
        take_page(page_number);
        return;
    }
    imaging::img_add_page(job, page.c_str());
    apply_image_options(job);
    const std::string wanted = folder_ + platform::split_path(page).name + "." + options.extension;
    // Names are chosen in page order. One that a job still under way will write is not free:
    // its turn comes once the jobs before it are done, as it would one page at a time.
    std::string name;
    for (;;) {
        choose_output_name(wanted, name);
        if (names_in_flight_.count(name) == 0) {
            break;
        }
        collect();
        while (jobs_ > 0) {
            if (wait() == 0) {
                imaging::img_release(job);
                return;
            }
            collect();
        }
    }
    names_in_flight_.insert(name);
    name_of_tag_.resize(static_cast<std::size_t>(render_.pages) + 1);
    name_of_tag_[static_cast<std::size_t>(page_number)] = name;
    ++jobs_;
    rendering_.run_job(
        page_number,
        [job, wanted, name] { return save_job(job, imaging::IMG_OPT_OUTPUT_FILE, wanted, name); },
        results_);
}

int
DocumentWriter::start_multipage_job()
{
    const std::int32_t job = imaging::img_create();
    if (job <= 0) {
        return 0;
    }
    imaging::img_set_option(job, imaging::IMG_OPT_MULTIPAGE, nullptr, 1, 0);
    for (const std::string& page : page_images) {
        imaging::img_add_page(job, page.c_str());
    }
    apply_image_options(job);
    const std::string wanted = folder_ + render_.name + ".tif";
    std::string name;
    choose_output_name(wanted, name);
    ++jobs_;
    rendering_.run_job(
        multipage_tag,
        [job, wanted, name] {
            return save_job(job, imaging::IMG_OPT_MULTIPAGE_FILE, wanted, name);
        },
        results_);
    return 1;
}

int
DocumentWriter::run()
{
    page_images.clear();
    int next_page = 1;
    for (;;) {
        // Pages are taken in page order, each as soon as it is accounted for.
        while (render_.pages > 0 && next_page <= render_.pages &&
               render_.page[static_cast<std::size_t>(next_page - 1)] !=
                   DocumentRender::page_waiting) {
            if (render_.page[static_cast<std::size_t>(next_page - 1)] ==
                DocumentRender::page_rendered) {
                ++rendered_;
                if (multipage()) {
                    page_images.push_back(
                        render_.scratch.path() + render_.page_file_name(next_page));
                } else {
                    start_page_job(next_page);
                }
            }
            ++next_page;
        }
        collect();
        if (rendering_.interrupted() != 0) {
            return -1;
        }
        const int all_accounted =
            render_.ended && (render_.pages <= 0 || next_page > render_.pages);
        if (all_accounted && jobs_ == 0) {
            break;
        }
        if (wait() == 0) {
            return -1;
        }
    }
    if (multipage() && !page_images.empty()) {
        if (start_multipage_job() == 0) {
            all_written_ = 0;
        }
        collect();
        while (jobs_ > 0) {
            if (wait() == 0) {
                return -1;
            }
            collect();
        }
        for (int page = 1; page <= render_.pages; ++page) {
            if (render_.page[static_cast<std::size_t>(page - 1)] == DocumentRender::page_rendered) {
                take_page(page);
            }
        }
    }
    return render_.pages > 0 && rendered_ == render_.pages && all_written_ ? 1 : 0;
}

} // namespace

void
convert_document(const std::string& document_path, const std::string& output_folder)
{
    append_log_line("Input=" + escape_log_text(document_path));
    append_log_line("Output=" + escape_log_text(output_folder));

    // A document converted on its own is rendered at once, with nothing ahead of it.
    BatchRendering* rendering = active_batch_rendering();
    BatchRendering own;
    if (rendering == nullptr) {
        own.start({document_path}, 0);
        rendering = &own;
    }
    std::unique_ptr<DocumentRender> render = rendering->take(document_path);
    DocumentWriter writer(*rendering, *render, output_folder);
    const int outcome = writer.run();
    if (outcome < 0) {
        // Interrupted: the batch ends here, and this document is not logged.
        return;
    }
    // The source goes only when every page rendered and every image was written, and only
    // while the path still names the file that was converted.
    if (outcome == 1 && options.delete_source == 1) {
        platform::FileIdentity now;
        if (render->has_identity && platform::file_identity(document_path, now) &&
            now == render->identity) {
            platform::delete_file(document_path);
        }
    }
    rendering->finish(std::move(render));
    append_log_line(outcome == 1 ? "Status=Succeed" : "Status=Failed");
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
        if (mode == 1) {
            platform::delete_file(path);
        } else {
            pages.push_back(path);
        }
    }
    if (mode == 1) {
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
