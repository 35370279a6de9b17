#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A recording xdg-open first on PATH for the life of a test: each path it is asked to open is
// appended as one line to a record file.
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
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", (folder_ + ":" + saved_path_).c_str(), 1);
    }
    ~RecordingOpener()
    {
        ::setenv("PATH", saved_path_.c_str(), 1);
        std::remove(record_.c_str());
        std::remove((folder_ + "/xdg-open").c_str());
        ::rmdir(folder_.c_str());
    }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // What the opener has recorded, once `expected` lines are there or about ten seconds have
    // passed (the program does not wait for the opener). It then waits a moment longer, so that an
    // unwanted further open has the time to show.
    std::vector<std::string>
    opened(std::size_t expected) const
    {
        for (int attempt = 0; attempt < 500 && read_record().size() < expected; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return read_record();
    }

private:
    std::vector<std::string>
    read_record() const
    {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::string folder_;
    std::string record_;
    std::string saved_path_;
};
