#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh folder below the temporary folder, removed with everything in it at the end of a test.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pagorax-test.XXXXXX");
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(
            path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, without a trailing '/'.
    const std::string&
    path() const
    {
        return path_;
    }
    std::string
    operator/(const std::string& name) const
    {
        return path_ + "/" + name;
    }

private:
    std::string path_;
};
