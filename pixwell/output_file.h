#pragma once

#include <cstdio>
#include <string>

namespace pixwell {

// An output file written apart from its final name and put there only once it is complete
// (flushed, synced, closed, every error checked), so a reader never sees a partial file under the
// final name. Where the file system allows, the file is unnamed until then (a killed process
// leaves nothing behind); elsewhere it has a temporary name in the target folder that is never
// longer than the final name. Abandoning it (destruction without a successful commit) removes it.
class OutputFile {
public:
    // What commit does when the final name exists by then.
    enum class Existing { replace, keep };

    // How the file is held until commit. `best` is an unnamed file, or a named one where the
    // system cannot make an unnamed one; the others force the named temporary file and one way
    // of committing it without replacing, as on such a system.
    enum class Method { best, named, named_by_link };

    OutputFile() = default;
    explicit OutputFile(Method method) :
        method_(method)
    {
    }
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file in the folder of `final_path` (mode 0644 less the umask). 0 on failure.
    int open(const std::string& final_path, Existing existing = Existing::replace);

    // The open stream (buffered), valid between open and commit.
    std::FILE*
    stream() const
    {
        return stream_;
    }

    // Writes bytes; 0 when the stream has failed.
    int write(const void* data, std::size_t size);

    // Finishes the file and puts it under the final name. With Existing::keep an existing final
    // name is left as it is and the commit fails. 0 on any error (nothing is left behind then).
    int commit();

private:
    int open_unnamed();
    int open_named();
    int link_unnamed();
    int place_named();
    void abandon();

    Method method_ = Method::best;
    Existing existing_ = Existing::replace;
    std::FILE* stream_ = nullptr;
    int unnamed_fd_ = -1; // the unnamed file, held open apart from the stream until it is linked
    std::string temp_path_;
    std::string final_path_;
    std::string folder_; // the final path's folder with its '/', or empty
    std::string name_;   // the final path's last part
};

} // namespace pixwell
