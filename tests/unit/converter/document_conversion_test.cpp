/*
 * Tests converting one document into page images against the real imaging library, whose create
 * and save entry points are swapped for pass-throughs that can fail one chosen job. SetUp loads
 * the library, installs the wrappers, resets the run state, picks PNG output and points TMPDIR at
 * a scratch folder inside the test's temporary folder. TearDown restores TMPDIR and releases the
 * library. Each test copies a fixture, calls convert_document with an output folder ending in '/',
 * and then checks four things: the written file names, the run log text, whether the source
 * survives and whether the scratch folder is left empty.
 */
#include "converter/document_conversion.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "converter/options.h"
#include "fresh_state.h"
#include "imaging/image_library.h"

namespace fs = std::filesystem;

namespace {

// Entry points that pass through to the real library but fail one chosen job: the n-th made
// fails to be made, or fails to be saved. Jobs are made in page order on the converter's thread;
// they are saved on the job threads in any order, so the failing save is chosen by its job.
int create_calls = 0;
// The ordinal of the create call that returns 0 instead of making a job. Counting starts at 1, so
// 0 matches no call.
int fail_create_at = 0;
// The ordinal of the create call whose job will fail to save; 0 chooses none.
int fail_save_at = 0;
// Written on the converter's thread and read and cleared on the job threads, hence atomic; 0
// stands for no job chosen.
std::atomic<std::int32_t> failing_job = 0;
// The library's own entry points, kept by SetUp so the wrappers can pass calls through.
imaging::ImgCreateFn real_create = nullptr;
imaging::ImgSaveFn real_save = nullptr;

// Counts each call. The call numbered fail_create_at returns 0 without reaching the library, so
// that page gets no job. With fail_create_at = 2, calls 1 and 3 make jobs and call 2 does not.
std::int32_t
failing_create()
{
    ++create_calls;
    if (create_calls == fail_create_at) {
        return 0;
    }
    // A call that failed above never gets here, so a failing save can only be chosen for a job
    // that was really made.
    const std::int32_t job = real_create();
    if (create_calls == fail_save_at) {
        failing_job = job;
    }
    return job;
}

// The compare-exchange clears failing_job only when it holds this handle, so exactly one save of
// the chosen job returns 0. Every other save goes to the library.
std::int32_t
failing_save(std::int32_t job)
{
    // Once: a job made later may be given the same handle.
    std::int32_t expected = job;
    return failing_job.compare_exchange_strong(expected, 0) ? 0 : real_save(job);
}

class DocumentConversion : public testing::Test {
protected:
    void
    SetUp() override
    {
        ASSERT_EQ(imaging::load_image_library(), 1);
        // The real entry points must be read before the wrappers replace them; in the other order
        // the wrappers would call themselves.
        real_create = imaging::img_create;
        real_save = imaging::img_save;
        imaging::img_create = &failing_create;
        imaging::img_save = &failing_save;
        // These are globals shared by every test, so each test starts with no failure chosen.
        create_calls = fail_create_at = fail_save_at = 0;
        failing_job = 0;

        reset_run_state();
        converter::options.format = imaging::FORMAT_PNG;
        converter::options.extension = "png";

        fs::create_directories(root_ + "/tmp");
        fs::create_directories(root_ + "/out");
        // An unset TMPDIR and an empty one are both stored as "" and are both restored as unset.
        saved_tmpdir_ = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    }

    void
    TearDown() override
    {
        if (saved_tmpdir_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        }
        imaging::release_image_library();
    }

    // A copy of a fixture document, named `name`, in the test's folder.
    std::string
    copy_fixture(const std::string& fixture, const std::string& name)
    {
        // Overwriting lets a test that loops over cases copy the same name again, as with "r.xps".
        const std::string path = root_ + "/" + name;
        fs::copy_file(
            std::string(PAGORAX_SOURCE_DIR) + "/tests/fixtures/" + fixture,
            path,
            fs::copy_options::overwrite_existing);
        return path;
    }

    // Sorted, so the comparison depends neither on directory order nor on the order in which job
    // threads finish.
    std::vector<std::string>
    outputs() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ + "/out")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    bool
    scratch_empty() const
    {
        // A conversion must leave nothing behind in the folder TMPDIR names.
        return fs::is_empty(root_ + "/tmp");
    }

    std::string
    log_for(const std::string& document, const char* status) const
    {
        // The run log expected for one document: its input path, the output folder with its
        // trailing '/', and a status line, each ended by CRLF.
        return "Input=" + document + "\r\nOutput=" + root_ + "/out/\r\n" + status + "\r\n";
    }

    // dir_ is declared before root_ so it is built first; root_ is initialised from its path.
    TempDir dir_;
    const std::string root_ = dir_.path();
    std::string saved_tmpdir_;
};

// The three-page report converts fully. With delete_source set, the source is removed, and one
// numbered file is written per page.
TEST_F(DocumentConversion, EveryPageWrittenSucceedsAndDeletesSource)
{
    const std::string doc = copy_fixture("report.xps", "report.xps");
    converter::options.delete_source = 1;
    converter::convert_document(doc, root_ + "/out/");
    EXPECT_EQ(
        outputs(),
        (std::vector<std::string>{"report_0001.png", "report_0002.png", "report_0003.png"}));
    EXPECT_EQ(converter::run_log, log_for(doc, "Status=Succeed"));
    EXPECT_FALSE(fs::exists(doc));
    EXPECT_TRUE(scratch_empty());
    EXPECT_EQ(converter::page_images.size(), 3u); // the last list stays until the next document
}

TEST_F(DocumentConversion, FailedJobsAreReportedAndKeepTheSource)
{
    struct Case {
        const char* name;
        int fail_create;
        int fail_save;
        int multipage;
        std::vector<std::string> expected;
    };
    // In "save fails for page 2", fail_save_at = 2 marks the job made by the second create call.
    // Its save returns 0, so only pages 1 and 3 are written, and the status is Failed. A
    // multi-page run makes one job on create call 1, so failing that job leaves no output at all.
    const std::vector<Case> cases = {
        {"create fails for page 2", 2, 0, 0, {"r_0001.png", "r_0003.png"}},
        {"save fails for page 2", 0, 2, 0, {"r_0001.png", "r_0003.png"}},
        {"multi-page create fails", 1, 0, 1, {}},
        {"multi-page save fails", 0, 1, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output folder is emptied each time, so outputs() sees only this case's files.
        fs::remove_all(root_ + "/out");
        fs::create_directories(root_ + "/out");
        converter::run_log.clear();
        // The previous case advanced the counter and may have left a job marked.
        create_calls = 0;
        failing_job = 0;
        fail_create_at = c.fail_create;
        fail_save_at = c.fail_save;
        converter::options.delete_source = 1;
        converter::options.multipage = c.multipage;
        // Format and extension are not reset, so they stay TIFF for the remaining cases, which are
        // the multi-page ones.
        if (c.multipage) {
            converter::options.format = imaging::FORMAT_TIFF;
            converter::options.extension = "tif";
        }
        const std::string doc = copy_fixture("report.xps", "r.xps");

        converter::convert_document(doc, root_ + "/out/");

        EXPECT_EQ(outputs(), c.expected);
        EXPECT_EQ(converter::run_log, log_for(doc, "Status=Failed"));
        // The source survives even with delete_source set, because the status is Failed.
        EXPECT_TRUE(fs::exists(doc));
        EXPECT_TRUE(scratch_empty());
    }
}

TEST_F(DocumentConversion, UnrenderableDocumentFailsWithoutJobs)
{
    const std::string doc = root_ + "/broken.xps";
    std::ofstream(doc) << "not a package";
    converter::options.delete_source = 1;
    converter::convert_document(doc, root_ + "/out/");
    // No create call means no job was made for a document that could not be rendered.
    EXPECT_EQ(create_calls, 0);
    EXPECT_EQ(converter::run_log, log_for(doc, "Status=Failed"));
    EXPECT_TRUE(fs::exists(doc));
    EXPECT_TRUE(scratch_empty());
}

TEST_F(DocumentConversion, MissingTemporaryFolderIsCreatedAndTakenLiterally)
{
    // A percent sign in the temporary folder is part of its name, not a page-number directive.
    for (const char* tmp : {"/new/tmp", "/50%d%/tmp"}) {
        SCOPED_TRACE(tmp);
        converter::run_log.clear();
        ::setenv("TMPDIR", (root_ + tmp).c_str(), 1);
        const std::string doc = copy_fixture("gradient.xps", "d.xps");
        converter::convert_document(doc, root_ + "/out/");
        EXPECT_EQ(converter::run_log, log_for(doc, "Status=Succeed"));
        // std::filesystem::is_empty throws on a missing path, so this checks both that the folder
        // was created and that it was left empty.
        EXPECT_TRUE(fs::is_empty(root_ + tmp));
    }
}

} // namespace
