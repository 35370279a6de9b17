// The five entry points and the jobs behind them.
//
// A job starts with these settings, each replaced by img_set_option:
//   format TIFF, 24 bits (true colour), 150 x 150 dots per inch, quality 75, no multi-page, the
//   normal (palette) form of 4 and 8 bits, and the format's own default compression (TIFF: LZW;
//   BMP: none; PCX: RLE; the others have one scheme each), and an existing output file replaced.
// A one-page job (multi-page off) writes its first page to the output file; further pages are
// ignored. A multi-page job writes every page, in order, to the multi-page file, and needs a format
// that holds several pages (TIFF).
#include "pixwell/job.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pixwell/bmp_page.h"
#include "pixwell/diagnostics.h"
#include "pixwell/image_codes.h"
#include "pixwell/output_file.h"
#include "pixwell/pixwell.h"
#include "pixwell/reduce.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

struct Job {
    std::string output_file;
    std::string multipage_file;
    std::vector<std::string> pages;
    std::int32_t format = FORMAT_TIFF;
    std::int32_t bits = 24;
    std::int32_t x_dpi = 150;
    std::int32_t y_dpi = 150;
    std::int32_t quality = 75;
    std::int32_t compression = -1;
    std::int32_t multipage = 0;
    std::int32_t bits_variant = 0;
    std::int32_t keep_existing = 0;
};

// The table of jobs, shared by every thread and guarded by jobs_lock. Handles count up and are
// never reused, so a stale handle never reaches a newer job. Only the table is locked: a job's
// fields are used by one thread at a time (the caller's promise, see pixwell.h), and the
// shared_ptr handed out keeps the job alive while a call works on it outside the lock.
std::mutex jobs_lock;
std::map<std::int32_t, std::shared_ptr<Job>> jobs;
std::int32_t last_handle = 0;

std::shared_ptr<Job>
lookup_job(std::int32_t handle)
{
    std::lock_guard<std::mutex> hold(jobs_lock);
    const auto found = jobs.find(handle);
    return found == jobs.end() ? nullptr : found->second;
}

bool
in_range(std::int32_t value, std::int32_t low, std::int32_t high)
{
    return value >= low && value <= high;
}

// Checks one option and stores it; 0 (and the job unchanged) for an unknown id or a bad value.
int
set_option(Job& job, std::int32_t id, const char* text, std::int32_t number)
{
    switch (id) {
        case IMG_OPT_OUTPUT_FILE:
        case IMG_OPT_MULTIPAGE_FILE:
            if (text == nullptr || *text == '\0') {
                return 0;
            }
            (id == IMG_OPT_OUTPUT_FILE ? job.output_file : job.multipage_file) = text;
            return 1;
        case IMG_OPT_FORMAT:
            if (lookup_writer(number) == nullptr) {
                return 0;
            }
            job.format = number;
            return 1;
        case IMG_OPT_BITS:
            if (number != 1 && number != 4 && number != 8 && number != 24) {
                return 0;
            }
            job.bits = number;
            return 1;
        case IMG_OPT_X_DPI:
        case IMG_OPT_Y_DPI:
            if (!in_range(number, 1, 65535)) {
                return 0;
            }
            (id == IMG_OPT_X_DPI ? job.x_dpi : job.y_dpi) = number;
            return 1;
        case IMG_OPT_QUALITY:
            if (!in_range(number, 1, 100)) {
                return 0;
            }
            job.quality = number;
            return 1;
        case IMG_OPT_COMPRESSION:
            if (!in_range(number, COMPRESSION_NONE, COMPRESSION_RLE)) {
                return 0;
            }
            job.compression = number;
            return 1;
        case IMG_OPT_MULTIPAGE:
        case IMG_OPT_BITS_VARIANT:
            if (!in_range(number, 0, 1)) {
                return 0;
            }
            (id == IMG_OPT_MULTIPAGE ? job.multipage : job.bits_variant) = number;
            return 1;
        case IMG_OPT_KEEP_EXISTING:
            if (!in_range(number, 0, 1)) {
                return 0;
            }
            job.keep_existing = number;
            return 1;
        default:
            return 0;
    }
}

// The job's page files, each read and brought to the job's depth when the writer asks for it.
class JobPages : public PageFeed {
public:
    JobPages(const Job& job, std::size_t count, bool grey) :
        job_(job),
        count_(count),
        grey_(grey)
    {
    }
    std::size_t
    count() const override
    {
        return count_;
    }
    int
    load(std::size_t index, Image& page) override
    {
        if (index >= count_ || !load_bmp_page(job_.pages[index], page)) {
            return 0;
        }
        if (!reduce_image(page, job_.bits, grey_)) {
            note_failure("cannot reduce page " + job_.pages[index]);
            return 0;
        }
        return 1;
    }

private:
    const Job& job_;
    std::size_t count_;
    bool grey_;
};

int
save_job(const Job& job, std::string& target)
{
    const ImageWriter* writer = lookup_writer(job.format);
    const bool multipage = job.multipage == 1;
    target = multipage ? job.multipage_file : job.output_file;
    if (target.empty()) {
        note_failure("no output file name");
        return 0;
    }
    if (writer == nullptr) {
        note_failure("no such format");
        return 0;
    }
    if (multipage && !writer->multipage) {
        note_failure(std::string(writer->name) + " holds only one page");
        return 0;
    }
    if (job.pages.empty()) {
        note_failure("the job has no page");
        return 0;
    }
    const bool grey = job.bits_variant == 1 && (job.bits == 4 || job.bits == 8);
    if ((writer->depths & depth_flag(job.bits, grey)) == 0) {
        note_failure(std::string(writer->name) + " cannot hold this pixel depth");
        return 0;
    }
    WriteSettings settings;
    settings.x_dpi = job.x_dpi;
    settings.y_dpi = job.y_dpi;
    settings.quality = job.quality;
    settings.compression = job.compression;
    JobPages pages(job, multipage ? job.pages.size() : 1, grey);
    OutputFile out;
    if (!out.open(
            target,
            job.keep_existing == 1 ? OutputFile::Existing::keep : OutputFile::Existing::replace)) {
        return 0;
    }
    if (!writer->write(out.stream(), pages, settings)) {
        return 0;
    }
    return out.commit();
}

} // namespace

std::size_t
live_jobs()
{
    std::lock_guard<std::mutex> hold(jobs_lock);
    return jobs.size();
}

} // namespace pixwell

// Nothing may escape into the caller: the standard library's allocation failure becomes 0 too.
extern "C" {

std::int32_t
img_create(void)
{
    try {
        auto job = std::make_shared<pixwell::Job>();
        std::lock_guard<std::mutex> hold(pixwell::jobs_lock);
        if (pixwell::last_handle == INT32_MAX) {
            return 0;
        }
        const std::int32_t handle = ++pixwell::last_handle;
        pixwell::jobs.emplace(handle, std::move(job));
        return handle;
    } catch (...) {
        return 0;
    }
}

std::int32_t
img_add_page(std::int32_t handle, const char* path)
{
    try {
        const auto job = pixwell::lookup_job(handle);
        if (!job || path == nullptr || *path == '\0') {
            return 0;
        }
        job->pages.emplace_back(path);
        return 1;
    } catch (...) {
        return 0;
    }
}

std::int32_t
img_set_option(
    std::int32_t handle, std::int32_t id, const char* text, std::int32_t number, std::int32_t)
{
    try {
        const auto job = pixwell::lookup_job(handle);
        return job ? pixwell::set_option(*job, id, text, number) : 0;
    } catch (...) {
        return 0;
    }
}

std::int32_t
img_save(std::int32_t handle)
{
    std::string target;
    int saved = 0;
    pixwell::clear_failure();
    try {
        const auto job = pixwell::lookup_job(handle);
        if (!job) {
            return 0;
        }
        saved = pixwell::save_job(*job, target);
    } catch (...) {
        pixwell::note_failure("out of memory");
    }
    if (!saved && pixwell::failure_is_name_taken()) {
        return 0;
    }
    if (!saved) {
        std::fprintf(
            stderr,
            "pixwell: cannot save %s: %s\n",
            target.empty() ? "image" : target.c_str(),
            pixwell::failure_reason().empty() ? "failed" : pixwell::failure_reason().c_str());
        return 0;
    }
    return 1;
}

std::int32_t
img_release(std::int32_t handle)
{
    try {
        std::shared_ptr<pixwell::Job> job;
        {
            std::lock_guard<std::mutex> hold(pixwell::jobs_lock);
            const auto found = pixwell::jobs.find(handle);
            if (found == pixwell::jobs.end()) {
                return 0;
            }
            job = std::move(found->second);
            pixwell::jobs.erase(found);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}
}
