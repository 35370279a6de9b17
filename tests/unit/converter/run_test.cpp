/*
 * Runs app::WinMain end to end with a RecordingOpener first on PATH. A blank or null command line
 * must open the help file exactly once, and a run whose inputs do not exist must open nothing and
 * leave the document lists empty.
 */
#include "app/run.h"

#include <gtest/gtest.h>

#include "converter/options.h"
#include "imaging/image_library.h"
#include "recording_opener.h"

namespace {

TEST(WinMain, EmptyOrSpacesOnlyOpenHelpOnce)
{
    // A null text is traced as null, since a null char pointer cannot be joined to a string.
    for (const char* text : {"", "     ", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text != nullptr ? std::string("\"") + text + "\"" : "null");
        RecordingOpener opener;
        EXPECT_EQ(app::WinMain(nullptr, nullptr, text, 0), 0);
        EXPECT_EQ(opener.opened(1), std::vector<std::string>{converter::options.help_path});
        EXPECT_EQ(imaging::image_library_loaded(), 0); // released at the end
    }
}

TEST(WinMain, RunWithoutDocumentsOpensNothingAndEmptiesLists)
{
    RecordingOpener opener;
    EXPECT_EQ(app::WinMain(nullptr, nullptr, "-v -i /nonexistent/a.xps -i /nonexistent/b", 0), 0);
    EXPECT_EQ(opener.opened(0), std::vector<std::string>{});
    EXPECT_TRUE(converter::input_args.empty());
    EXPECT_TRUE(converter::found_documents.empty());
    EXPECT_TRUE(converter::document_roots.empty());
    EXPECT_EQ(converter::options.last_output_folder, "");
}

} // namespace
