#include "app/run.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "converter/options.h"
#include "imaging/image_library.h"

namespace {

// A recording xdg-open first on PATH for the life of a test.
class RecordingOpener {
public:
    RecordingOpener()
    {
        std::string pattern = "/tmp/pagorax-opener.XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        record_ = folder_ + "/opened";
        const std::string opener = folder_ + "/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_ << "'\n";
        ::chmod(opener.c_str(), 0755);
        saved_path_ = std::getenv("PATH");
        ::setenv("PATH", (folder_ + ":" + saved_path_).c_str(), 1);
    }
    ~RecordingOpener()
    {
        ::setenv("PATH", saved_path_.c_str(), 1);
        std::remove(record_.c_str());
        std::remove((folder_ + "/xdg-open").c_str());
        ::rmdir(folder_.c_str());
    }

    // What the opener received, once it has had a moment to run.
    std::vector<std::string>
    opened() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string folder_;
    std::string record_;
    std::string saved_path_;
};

TEST(WinMain, EmptyOrSpacesOnlyOpenHelpOnce)
{
    for (const char* text : {"", "     ", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text != nullptr ? std::string("\"") + text + "\"" : "null");
        RecordingOpener opener;
        EXPECT_EQ(app::WinMain(nullptr, nullptr, text, 0), 0);
        EXPECT_EQ(opener.opened(), std::vector<std::string>{converter::options.help_path});
        EXPECT_EQ(imaging::image_library_loaded(), 0); // released at the end
    }
}

TEST(WinMain, RunWithoutDocumentsOpensNothingAndEmptiesLists)
{
    RecordingOpener opener;
    EXPECT_EQ(app::WinMain(nullptr, nullptr, "-v -i /nonexistent/a.xps -i /nonexistent/b", 0), 0);
    EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    EXPECT_TRUE(converter::input_args.empty());
    EXPECT_TRUE(converter::found_documents.empty());
    EXPECT_TRUE(converter::document_roots.empty());
    EXPECT_EQ(converter::options.last_output_folder, "");
}

} // namespace
