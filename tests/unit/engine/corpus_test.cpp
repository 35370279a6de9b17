/*
 * Renders the shared XPS corpus when it is checked out beside the source tree, and skips
 * otherwise. MANIFEST.tsv rows become CorpusRow values giving each development document its
 * expected page count and whether it is well formed. The first test renders every such document at
 * 36 dpi and counts its page files. The second renders each document that has a reference
 * rendering at 96 dpi and compares the two through a Pillow script.
 */
#include "render_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

using engine_test::ScratchFolder;

// pages comes from expected_pages; well_formed is 1 or 0 and decides whether the page count and
// the exit code are enforced.
struct CorpusRow {
    std::string file;
    int pages = 0;
    int well_formed = 0;
};

// An empty field between two tabs is kept, but a trailing empty field is dropped by getline.
std::vector<std::string>
split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

// The pages a well-formed document should give: the page references of its documents when
// they differ from its page parts, else its page parts.
int
expected_pages(const std::string& pages, const std::string& features)
{
    const std::string key = "pagecontent-refs=";
    // atoi reads the number right after the key and stops at the first non-digit, so
    // pagecontent-refs=3;more gives 3. When the key is absent, the page-part column is used
    // instead.
    size_t at = features.find(key);
    if (at != std::string::npos) {
        return std::atoi(features.c_str() + at + key.size());
    }
    return std::atoi(pages.c_str());
}

std::vector<CorpusRow>
read_manifest(const std::string& path)
{
    std::vector<CorpusRow> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields = split_tabs(line);
        // Short lines and rows of other corpus sections are skipped. A missing manifest yields no
        // rows, which the test then fails on.
        if (fields.size() < 10 || fields[0] != "dev") {
            continue;
        }
        // Column 1 is the file name, 7 the page parts, 8 the features, and 9 a flag whose value no
        // marks the document as well formed.
        rows.push_back({fields[1], expected_pages(fields[7], fields[8]), fields[9] == "no"});
    }
    return rows;
}

// Every development document of the shared corpus renders at 36 dpi without harm to the
// caller, and each well-formed one gives one page file per page.
TEST(XpsCorpus, DevelopmentDocumentsRenderTheirPages)
{
    std::string corpus = std::string(PAGORAX_SOURCE_DIR) + "/../shared/corpus";
    if (!engine_test::fs::is_directory(corpus + "/dev")) {
        GTEST_SKIP() << "no corpus at " << corpus;
    }
    std::vector<CorpusRow> rows = read_manifest(corpus + "/MANIFEST.tsv");
    ASSERT_FALSE(rows.empty());
    // The timeout of 60 holds for the whole loop. The destructor unsets the variable rather than
    // restoring any earlier value.
    engine_test::ScopedEnvironment timeout("PAGORAX_RENDER_TIMEOUT", "60");
    int checked = 0;
    for (const CorpusRow& row : rows) {
        SCOPED_TRACE(row.file);
        ScratchFolder folder;
        auto [answer, messages] = engine_test::render_capturing(
            corpus + "/dev/" + row.file, folder.path + "/page_%04d.bmp", "36");
        size_t files = folder.names().size();
        for (const std::string& name : folder.names()) {
            // rfind from position 0 is a prefix test, so the renderer must write nothing but page
            // files into the folder.
            EXPECT_EQ(name.rfind("page_", 0), 0u) << name;
        }
        if (row.well_formed != 0) {
            ++checked;
            EXPECT_EQ(files, static_cast<size_t>(row.pages)) << messages;
            EXPECT_EQ(answer, 0) << messages;
        } else {
            // Malformed documents may fail, but a zero answer must still come with at least one
            // page. Their outcome is printed rather than checked.
            if (answer == 0) {
                EXPECT_GT(files, 0u);
            }
            std::printf(
                "malformed %s: answer %d, %zu of %d pages\n",
                row.file.c_str(),
                answer,
                files,
                row.pages);
        }
    }
    EXPECT_GT(checked, 0);
}

// The reference renderings at 96 dpi that came with the samples: the same page count and the
// same page sizes, and most pixels alike (renderers differ in anti-aliasing).
TEST(XpsCorpus, PagesMatchTheReferenceRenderings)
{
    REQUIRE_PILLOW();
    std::string corpus = std::string(PAGORAX_SOURCE_DIR) + "/../shared/corpus";
    if (!engine_test::fs::is_directory(corpus + "/reference")) {
        GTEST_SKIP() << "no reference renderings at " << corpus;
    }
    // The script prints both page counts, then one line per page pair with both sizes and the
    // share of pixels whose grey difference is 64 or more. zip stops at the shorter list. A size
    // mismatch gives h = [1], so the share is 0.000 and only the size check fails.
    const std::string script =
        "import sys, glob\n"
        "from PIL import Image, ImageChops, ImageSequence\n"
        "ref = [f.convert(\"RGB\") for f in ImageSequence.Iterator(Image.open(sys.argv[1]))]\n"
        "mine = [Image.open(p).convert(\"RGB\") for p in sorted(glob.glob(sys.argv[2]))]\n"
        "print(len(ref), len(mine))\n"
        "for a, b in zip(ref, mine):\n"
        "    same = a.size == b.size\n"
        "    h = ImageChops.difference(a, b).convert(\"L\").histogram() if same else [1]\n"
        "    print(\"%dx%d %dx%d %.3f\" % (a.size + b.size + (sum(h[64:]) / sum(h),)))\n";
    int compared = 0;
    for (const auto& entry : engine_test::fs::directory_iterator(corpus + "/reference")) {
        std::string document = corpus + "/dev/" + entry.path().stem().string() + ".xps";
        if (!engine_test::fs::exists(document)) {
            continue;
        }
        SCOPED_TRACE(document);
        ScratchFolder folder;
        // The answer is not checked and stderr is only captured. The page count and pixel
        // comparison below decide the test.
        engine_test::render_capturing(document, folder.path + "/page_%04d.bmp", "96");
        std::vector<std::string> lines = engine_test::split_lines(engine_test::run_command(
            "/usr/bin/python3 -c '" + script + "' '" + entry.path().string() + "' '" + folder.path +
            "/page_*.bmp' 2>&1"));
        ASSERT_FALSE(lines.empty());
        int reference_pages = 0;
        int pages = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "%d %d", &reference_pages, &pages), 2) << lines[0];
        EXPECT_EQ(pages, reference_pages);
        for (size_t i = 1; i < lines.size(); ++i) {
            char reference_size[32] = {};
            char size[32] = {};
            double differing = 1;
            ASSERT_EQ(
                std::sscanf(lines[i].c_str(), "%31s %31s %lf", reference_size, size, &differing), 3)
                << lines[i];
            EXPECT_STREQ(size, reference_size) << "page " << i;
            // The first page of the borderless duplex sample differs on 16% of its pixels (its
            // bleed); every other page on at most 3%.
            double allowed =
                document.find("Borderless-duplex") != std::string::npos && i == 1 ? 0.25 : 0.05;
            EXPECT_LT(differing, allowed) << "page " << i;
        }
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

} // namespace
