#pragma once

#include <cstdio>
#include <string>

namespace pixwell {

// An output file written under a temporary name in its target folder and renamed over the final
// name only once it is complete (flushed, synced, closed, every error checked), so a reader never
// sees a partial file under the final name. Abandoning it (destruction without a successful
// commit) removes the temporary file.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `final_path` (mode 0644 less the umask). 0 on failure.
    int open(const std::string& final_path);

    // The open stream (buffered), valid between open and commit.
    std::FILE*
    stream() const
    {
        return stream_;
    }

    // Writes bytes; 0 when the stream has failed.
    int write(const void* data, std::size_t size);

    // Finishes the file and renames it over the final name. 0 on any error (the temporary file is
    // removed then).
    int commit();

private:
    void abandon();

    std::FILE* stream_ = nullptr;
    std::string temp_path_;
    std::string final_path_;
};

} // namespace pixwell
