// Jobs on different handles run on many threads at once, as the converter's thread pool runs
// them: every file must come out byte for byte as when the same jobs run one after another, and
// each failed job must report its own reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page_files.h"
#include "pixwell/image_codes.h"
#include "pixwell/job.h"
#include "pixwell/pixwell.h"
#include "pixwell/writer_registry.h"

namespace {

using namespace pixwell;

struct JobSpec {
    std::int32_t format = FORMAT_TIFF;
    std::int32_t bits = 24;
    std::int32_t grey = 0;
    std::int32_t compression = -1; // -1: left unset
    std::int32_t quality = 75;
    std::int32_t dpi = 150;
    bool multipage = false;
    std::vector<std::string> pages;
    std::string name;    // the output file's name inside the run's folder
    std::string failure; // for a job that must fail: the reason its line ends with
};

struct Outcome {
    std::int32_t handle = 0;
    std::int32_t saved = -1;
};

// Pages of different sizes and content: colour ramps with flat bands, so that the palette depths
// quantise and dither, and odd widths, so that rows are padded.
std::vector<std::string>
write_pages(const TempDir& dir, int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const int width = 23 + 11 * (i % 7);
        const int height = 9 + 5 * (i % 5);
        const auto pixel = [i](int x, int y) {
            if ((y / 4 + i) % 3 == 0)
                return pixwell::Rgb{static_cast<std::uint8_t>(40 * i), 200, 17};
            return pixwell::Rgb{
                static_cast<std::uint8_t>(x * 7 + i * 31),
                static_cast<std::uint8_t>(y * 13 + x),
                static_cast<std::uint8_t>((x ^ y) * 5 + i)};
        };
        paths.push_back(dir / ("page" + std::to_string(i) + ".bmp"));
        page_files::write_file(paths.back(), page_files::bmp_bytes(width, height, pixel, i % 2));
    }
    // A page above the size from which page memory is mapped and kept for the next page.
    paths.push_back(dir / "large.bmp");
    page_files::write_file(
        paths.back(), page_files::bmp_bytes(1400, 1100, [](int x, int y) {
            return pixwell::Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90};
        }));
    return paths;
}

// Every format the registry knows, at every depth and form it holds, with every compression
// code and the default; multi-page files for the formats that hold several pages; one large page
// per format; and, among them, jobs that fail on a missing page.
std::vector<JobSpec>
all_jobs(const TempDir& pages_dir)
{
    const std::vector<std::string> pages = write_pages(pages_dir, 12);
    const std::string& large = pages.back();
    const std::size_t small = pages.size() - 1;
    const struct {
        std::int32_t bits;
        std::int32_t grey;
    } depths[] = {{1, 0}, {4, 0}, {4, 1}, {8, 0}, {8, 1}, {24, 0}};
    std::vector<JobSpec> jobs;
    for (std::int32_t format = 0; format < 64; ++format) {
        const pixwell::ImageWriter* writer = pixwell::lookup_writer(format);
        if (writer == nullptr)
            continue;
        std::int32_t widest = 0;
        for (const auto& depth : depths) {
            if ((writer->depths & pixwell::depth_flag(depth.bits, depth.grey == 1)) == 0)
                continue;
            widest = depth.bits;
            for (bool multipage : {false, true}) {
                if (multipage && !writer->multipage)
                    continue;
                for (std::int32_t code = -1; code <= COMPRESSION_RLE; ++code) {
                    const std::size_t n = jobs.size();
                    JobSpec job;
                    job.format = format;
                    job.bits = depth.bits;
                    job.grey = depth.grey;
                    job.compression = code;
                    job.quality = 20 + static_cast<std::int32_t>(n * 7 % 80);
                    job.dpi = 72 + static_cast<std::int32_t>(n % 500);
                    job.multipage = multipage;
                    for (std::size_t p = 0; p < (multipage ? 3u : 1u); ++p)
                        job.pages.push_back(pages[(n + p) % small]);
                    jobs.push_back(job);
                    // Every third job has a twin whose last page is missing.
                    if (n % 3 == 0) {
                        job.pages.back() = pages_dir / ("absent" + std::to_string(n) + ".bmp");
                        job.failure = ": page " + job.pages.back() + ": cannot be opened";
                        jobs.push_back(job);
                    }
                }
            }
        }
        JobSpec big;
        big.format = format;
        big.bits = widest;
        big.pages = {large};
        jobs.push_back(big);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i)
        jobs[i].name = "job" + std::to_string(i) + (jobs[i].multipage ? ".multi" : ".out");
    return jobs;
}

std::int32_t
run_job(const JobSpec& spec, const std::string& folder, Outcome& outcome)
{
    const std::int32_t handle = img_create();
    outcome.handle = handle;
    if (handle <= 0)
        return 0;
    const std::string target = folder + "/" + spec.name;
    const std::int32_t numbers[][2] = {
        {IMG_OPT_FORMAT, spec.format},
        {IMG_OPT_BITS, spec.bits},
        {IMG_OPT_BITS_VARIANT, spec.grey},
        {IMG_OPT_QUALITY, spec.quality},
        {IMG_OPT_X_DPI, spec.dpi},
        {IMG_OPT_Y_DPI, spec.dpi + 1},
        {IMG_OPT_MULTIPAGE, spec.multipage ? 1 : 0},
    };
    int ready = img_set_option(
        handle,
        spec.multipage ? IMG_OPT_MULTIPAGE_FILE : IMG_OPT_OUTPUT_FILE,
        target.c_str(),
        0,
        0);
    for (const auto& option : numbers)
        ready &= img_set_option(handle, option[0], nullptr, option[1], 0);
    if (spec.compression >= 0)
        ready &= img_set_option(handle, IMG_OPT_COMPRESSION, nullptr, spec.compression, 0);
    for (const std::string& page : spec.pages)
        ready &= img_add_page(handle, page.c_str());
    const std::int32_t saved = ready ? img_save(handle) : 0;
    return img_release(handle) == 1 ? saved : 0;
}

struct BatchRun {
    std::vector<Outcome> outcomes;
    std::string messages;
};

// Runs every job on `threads` threads, each taking the next job not yet taken.
BatchRun
run_jobs(const std::vector<JobSpec>& jobs, const std::string& folder, unsigned threads)
{
    BatchRun run;
    run.outcomes.resize(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++)
            run.outcomes[i].saved = run_job(jobs[i], folder, run.outcomes[i]);
    };
    testing::internal::CaptureStderr();
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    run.messages = testing::internal::GetCapturedStderr();
    return run;
}

std::string
read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each job saved or failed as it should, its handle was its own, and each failure's one line
// names its own file and its own reason.
void
expect_outcomes(const std::vector<JobSpec>& jobs, const BatchRun& run, const std::string& folder)
{
    std::set<std::int32_t> handles;
    std::istringstream lines(run.messages);
    std::set<std::string> said;
    for (std::string line; std::getline(lines, line);)
        said.insert(line);
    std::size_t failures = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].name);
        EXPECT_GT(run.outcomes[i].handle, 0);
        EXPECT_TRUE(handles.insert(run.outcomes[i].handle).second);
        if (jobs[i].failure.empty()) {
            EXPECT_EQ(run.outcomes[i].saved, 1);
            continue;
        }
        ++failures;
        EXPECT_EQ(run.outcomes[i].saved, 0);
        EXPECT_EQ(
            said.count("pixwell: cannot save " + folder + "/" + jobs[i].name + jobs[i].failure), 1u)
            << run.messages;
    }
    EXPECT_EQ(said.size(), failures) << run.messages;
}

TEST(ConcurrentJobs, ManyThreadsWriteTheSameBytesAsOne)
{
    TempDir pages_dir;
    TempDir one;
    TempDir many;
    const std::vector<JobSpec> jobs = all_jobs(pages_dir);
    const std::size_t before = pixwell::live_jobs();

    const BatchRun serial = run_jobs(jobs, one.path(), 1);
    expect_outcomes(jobs, serial, one.path());
    // The file mode follows the umask, which the jobs running at once must leave as it is.
    const mode_t old_mask = ::umask(027);
    const BatchRun parallel = run_jobs(jobs, many.path(), 8);
    const mode_t mask_after = ::umask(old_mask);
    expect_outcomes(jobs, parallel, many.path());
    EXPECT_EQ(mask_after, 027u);
    EXPECT_EQ(pixwell::live_jobs(), before);

    const auto saved = std::count_if(
        jobs.begin(), jobs.end(), [](const JobSpec& job) { return job.failure.empty(); });
    ASSERT_EQ(page_files::folder_names(many.path()).size(), static_cast<std::size_t>(saved));
    ASSERT_EQ(page_files::folder_names(one.path()), page_files::folder_names(many.path()));
    for (const std::string& name : page_files::folder_names(many.path())) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_bytes(one / name), read_bytes(many / name));
        struct stat info {};
        ASSERT_EQ(::stat((many / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
}

} // namespace
