#include "render_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

using engine_test::ScratchFolder;

struct CorpusRow {
    std::string file;
    int pages = 0;
    int well_formed = 0;
};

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
        if (fields.size() < 10 || fields[0] != "dev") {
            continue;
        }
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
    engine_test::ScopedEnvironment timeout("PAGORAX_RENDER_TIMEOUT", "60");
    int checked = 0;
    for (const CorpusRow& row : rows) {
        SCOPED_TRACE(row.file);
        ScratchFolder folder;
        testing::internal::CaptureStderr();
        int answer =
            engine_test::render(corpus + "/dev/" + row.file, folder.path + "/page_%04d.bmp", "36");
        std::string messages = testing::internal::GetCapturedStderr();
        size_t files = folder.names().size();
        for (const std::string& name : folder.names()) {
            EXPECT_EQ(name.rfind("page_", 0), 0u) << name;
        }
        if (row.well_formed != 0) {
            ++checked;
            EXPECT_EQ(files, static_cast<size_t>(row.pages)) << messages;
            EXPECT_EQ(answer, 0) << messages;
        } else {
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

} // namespace
