#pragma once

// Helpers of the renderer tests: a scratch folder, the converter's call, and an independent
// look at the BMP files through Pillow.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/xps_main.h"

namespace engine_test {

namespace fs = std::filesystem;

inline std::string
fixture(const std::string& name)
{
    return std::string(PAGORAX_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// A fresh private folder, removed with everything in it.
struct ScratchFolder {
    std::string path;
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "engine_test.XXXXXX").string();
        std::vector<char> text(pattern.begin(), pattern.end());
        text.push_back('\0');
        if (mkdtemp(text.data()) != nullptr) {
            path = text.data();
        }
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::vector<std::string>
    names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(path)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

// Sets an environment variable for one scope.
struct ScopedEnvironment {
    std::string name;
    ScopedEnvironment(const std::string& variable, const std::string& value) :
        name(variable)
    {
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        unsetenv(name.c_str());
    }
};

// Calls the renderer as the conversion does.
inline int
render(const std::string& input, const std::string& pattern, const std::string& resolution)
{
    std::vector<std::string> words = {
        "pcl", "-dNOPAUSE", "-sDEVICE=bmp16m", "-sOutputFile=" + pattern, "-r" + resolution, input};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return engine::xps_main(static_cast<int>(argv.size()), argv.data());
}

// The same call with its messages on standard error (the workers' too) captured.
struct RenderOutcome {
    int answer = 0;
    std::string messages;
};

inline RenderOutcome
render_capturing(
    const std::string& input, const std::string& pattern, const std::string& resolution)
{
    RenderOutcome outcome;
    testing::internal::CaptureStderr();
    outcome.answer = render(input, pattern, resolution);
    outcome.messages = testing::internal::GetCapturedStderr();
    return outcome;
}

inline std::string
read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string
run_command(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

inline int
have_pillow()
{
    return run_command("/usr/bin/python3 -c 'import PIL; print(1)' 2>/dev/null") == "1\n" ? 1 : 0;
}

// Skips the test when Pillow is missing, or fails it on CI.
#define REQUIRE_PILLOW() \
    do { \
        if (engine_test::have_pillow() == 0) { \
            if (std::getenv("CI") != nullptr) { \
                FAIL() << "Pillow (python3-pil) is missing"; \
            } \
            GTEST_SKIP() << "Pillow (python3-pil) is missing"; \
        } \
    } while (0)

// What Pillow reads in a BMP file: "FORMAT MODE WIDTHxHEIGHT" and then "R,G,B" for each
// requested point, one per line.
inline std::string
pillow_look(const std::string& path, const std::vector<std::pair<int, int>>& points = {})
{
    std::string list;
    for (const auto& point : points) {
        list += "(" + std::to_string(point.first) + "," + std::to_string(point.second) + "),";
    }
    std::string script = "import sys\n"
                         "from PIL import Image\n"
                         "im = Image.open(sys.argv[1])\n"
                         "print(im.format, im.mode, \"%dx%d\" % im.size)\n"
                         "im = im.convert(\"RGB\")\n"
                         "for p in [" +
        list +
        "]:\n"
        "    print(\"%d,%d,%d\" % im.getpixel(p))\n";
    std::string output = run_command("/usr/bin/python3 -c '" + script + "' '" + path + "' 2>&1");
    return output;
}

// The sum of the three channels of "R,G,B".
inline int
brightness(const std::string& rgb)
{
    int r = 0;
    int g = 0;
    int b = 0;
    if (std::sscanf(rgb.c_str(), "%d,%d,%d", &r, &g, &b) != 3) {
        return -1;
    }
    return r + g + b;
}

inline std::vector<std::string>
split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace engine_test
