// Encode time per page for every output format of the image library. The pages are the 24-bit BMP
// files named on the command line (files, or folders of *.bmp), grouped by the resolution in their
// headers; without any, a generated Letter page (text-like strokes with grey edges, and a
// photo-like block) at 150 and at 600 dots per inch. Each case runs in a child process and prints
// one line per resolution: milliseconds per save, wall-clock and processor time (each page's best
// of the runs, reading the page included, averaged over the pages), the output bytes summed over
// the pages and the child's peak resident memory.
//
// Usage: pixwell_bench [-r RUNS] [-c TEXT] [-v] [-w FOLDER] [PAGE.bmp | FOLDER]...
//   -r  runs per page and case (3)        -c  only the cases whose name contains TEXT
//   -v  also one line per page            -w  work folder (a temporary one)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pixwell/bmp_page.h"
#include "pixwell/image_codes.h"
#include "pixwell/pixwell.h"

namespace {

using namespace pixwell;

// Stores v little-endian in four bytes from `at`, as BMP header fields are stored.
void
put32(std::vector<char>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A bottom-up 24-bit BMP of a Letter page at `dpi`.
void
write_page(const std::string& path, int dpi)
{
    // Letter is 8.5 by 11 inches: at 150 dpi the page is 1275 by 1650 pixels.
    const int w = dpi * 17 / 2, h = dpi * 11;
    // Each BMP row is padded to a multiple of four bytes: 1275 pixels take 3825 bytes, stored in
    // 3828.
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
    // 54 header bytes (14 file, 40 info), then the rows; zero-filled, so fields not set below, the
    // resolution among them, stay 0.
    std::vector<char> b(54 + stride * static_cast<std::size_t>(h), 0);
    b[0] = 'B';
    b[1] = 'M';
    // File size, pixel-data offset, info-header size, then width and a positive height, which
    // makes the rows bottom-up.
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(w));
    put32(b, 22, static_cast<std::uint32_t>(h));
    b[26] = 1;
    b[28] = 24;
    // Text lines a sixth of an inch tall and glyph cells a twelfth wide: 25 and 12 pixels at 150
    // dpi.
    const int line = dpi / 6, glyph = dpi / 12;
    std::uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        // Bottom-up storage: image row y is file row h-1-y, so y = 0 is written last.
        char* row = b.data() + 54 + stride * static_cast<std::size_t>(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            int r = 255, g = 255, bl = 255;
            // The photo block runs from the middle to half an inch before the right edge, between
            // half and three quarters of the height.
            const bool photo = x > w / 2 && x < w - dpi / 2 && y > h / 2 && y < h * 3 / 4;
            if (photo) {
                // A linear congruential step; bits 16 to 19 give noise n from -8 to 7.
                noise = noise * 1103515245u + 12345u;
                const int n = static_cast<int>((noise >> 16) & 15) - 8;
                // Gradients plus noise; & 255 wraps values past 0 or 255 rather than clamping
                // them.
                r = (x * 255 / w + n) & 255;
                g = (y * 255 / h + n) & 255;
                bl = ((x + y) * 128 / (w + h) + 64 + n) & 255;
            } else if (y > dpi && y < h - dpi && x > dpi && x < w - dpi) {
                const int ly = y % line, gx = x % glyph;
                // A stem fills the left fifth of a cell over the middle half of the line: at 150
                // dpi columns 0 and 1, rows 7 to 17.
                const bool stem = gx < glyph / 5 && ly > line / 4 && ly < line * 3 / 4;
                // A bar spans dpi/100 rows each side of the line's middle, leaving out cells 0, 3,
                // 6 and so on: at 150 dpi only row 12.
                const bool bar =
                    ly > line / 2 - dpi / 100 && ly < line / 2 + dpi / 100 && (x / glyph) % 3 != 0;
                // Strokes are black; otherwise the row at a quarter of each line height is grey,
                // 128.
                if (stem || bar)
                    r = g = bl = 0;
                else if ((gx == glyph / 5 && stem) || ly == line / 4)
                    r = g = bl = 128;
            }
            row[x * 3] = static_cast<char>(bl);
            row[x * 3 + 1] = static_cast<char>(g);
            row[x * 3 + 2] = static_cast<char>(r);
        }
    }
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

struct Case {
    const char* name;
    std::int32_t format;
    std::int32_t bits;
    // True for the cases named grey; save_once then sets the bits variant to 1.
    bool grey;
    std::int32_t compression;
    // More than one: the same page is added this many times to one multi-page file.
    int pages;
};

const Case cases[] = {
    {"BMP 24", FORMAT_BMP, 24, false, COMPRESSION_NONE, 1},
    {"BMP 8 RLE8", FORMAT_BMP, 8, false, COMPRESSION_RLE, 1},
    {"BMP 4 RLE4", FORMAT_BMP, 4, false, COMPRESSION_RLE, 1},
    {"BMP 1", FORMAT_BMP, 1, false, COMPRESSION_NONE, 1},
    {"JPG 24 q75", FORMAT_JPG, 24, false, COMPRESSION_NONE, 1},
    {"JPG 8 grey q75", FORMAT_JPG, 8, true, COMPRESSION_NONE, 1},
    {"PNG 24", FORMAT_PNG, 24, false, COMPRESSION_NONE, 1},
    {"PNG 8 palette", FORMAT_PNG, 8, false, COMPRESSION_NONE, 1},
    {"PNG 8 grey", FORMAT_PNG, 8, true, COMPRESSION_NONE, 1},
    {"PNG 1", FORMAT_PNG, 1, false, COMPRESSION_NONE, 1},
    {"GIF 8", FORMAT_GIF, 8, false, COMPRESSION_NONE, 1},
    {"GIF 4", FORMAT_GIF, 4, false, COMPRESSION_NONE, 1},
    {"TIFF 24 LZW", FORMAT_TIFF, 24, false, COMPRESSION_LZW, 1},
    {"TIFF 24 JPEG q75", FORMAT_TIFF, 24, false, COMPRESSION_JPEG, 1},
    {"TIFF 24 PackBits", FORMAT_TIFF, 24, false, COMPRESSION_PACKBITS, 1},
    {"TIFF 1 G4", FORMAT_TIFF, 1, false, COMPRESSION_G4, 1},
    {"TIFF 1 G3", FORMAT_TIFF, 1, false, COMPRESSION_G3, 1},
    {"TIFF 24 LZW, 5 pages", FORMAT_TIFF, 24, false, COMPRESSION_LZW, 5},
    {"PCX 24", FORMAT_PCX, 24, false, COMPRESSION_RLE, 1},
    {"PCX 8", FORMAT_PCX, 8, false, COMPRESSION_RLE, 1},
    {"WMF 24", FORMAT_WMF, 24, false, COMPRESSION_NONE, 1},
    {"EMF 8", FORMAT_EMF, 8, false, COMPRESSION_NONE, 1},
};

// The case that only loads each page, whose reading the save cases include too.
const char* const read_only_name = "(read page only)";

double
milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Processor time of this process (user and system), in milliseconds.
double
cpu_milliseconds()
{
    // CLOCK_PROCESS_CPUTIME_ID sums every thread of the process, so time on any other thread
    // counts too.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One full save on a new job, answering img_save's result; 0 makes run_case print FAILED.
int
save_once(const Case& c, const std::string& page, const std::string& out, int dpi)
{
    const std::int32_t job = img_create();
    const bool multi = c.pages > 1;
    // Multi-page cases name the file through the multi-page option, the others through the
    // output-file option; either way it is `out`, whose size run_case reads.
    img_set_option(job, multi ? IMG_OPT_MULTIPAGE_FILE : IMG_OPT_OUTPUT_FILE, out.c_str(), 0, 0);
    img_set_option(job, IMG_OPT_MULTIPAGE, nullptr, multi ? 1 : 0, 0);
    for (int i = 0; i < c.pages; ++i)
        img_add_page(job, page.c_str());
    img_set_option(job, IMG_OPT_X_DPI, nullptr, dpi, 0);
    img_set_option(job, IMG_OPT_Y_DPI, nullptr, dpi, 0);
    img_set_option(job, IMG_OPT_COMPRESSION, nullptr, c.compression, 0);
    img_set_option(job, IMG_OPT_FORMAT, nullptr, c.format, 0);
    img_set_option(job, IMG_OPT_QUALITY, nullptr, 75, 0);
    if (c.grey)
        img_set_option(job, IMG_OPT_BITS_VARIANT, nullptr, 1, 0);
    img_set_option(job, IMG_OPT_BITS, nullptr, c.bits, 0);
    const int saved = img_save(job);
    img_release(job);
    return saved;
}

// The resolution a BMP page's header gives (pixels per metre), rounded to whole dots per inch;
// 0 when the file is not a BMP.
int
page_dpi(const std::string& path)
{
    // Zeroed first: a missing or shorter file leaves zeros, fails the BM test and gives 0.
    unsigned char head[54] = {};
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(head), sizeof head);
    if (head[0] != 'B' || head[1] != 'M')
        return 0;
    const std::uint32_t ppm = static_cast<std::uint32_t>(head[38]) |
        static_cast<std::uint32_t>(head[39]) << 8 | static_cast<std::uint32_t>(head[40]) << 16 |
        static_cast<std::uint32_t>(head[41]) << 24;
    // One inch is 0.0254 m: 5906 gives 150.01, rounded to 150; a header giving 0 is rejected by
    // main like a non-BMP.
    return static_cast<int>(std::lround(ppm * 0.0254));
}

struct Options {
    int runs = 3;
    std::string only;
    bool per_page = false;
    std::string folder;
    std::vector<std::string> pages;
};

int
parse_options(int argc, char** argv, Options& options)
{
    // Any other dash word, a lone dash included, is a usage error; words that are not folders
    // become page files, checked only later by page_dpi.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool takes_value = word == "-r" || word == "-c" || word == "-w";
        if (takes_value && i + 1 >= argc)
            return 0;
        if (word == "-r")
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (word == "-c")
            options.only = argv[++i];
        else if (word == "-w")
            options.folder = argv[++i];
        else if (word == "-v")
            options.per_page = true;
        else if (!word.empty() && word[0] == '-')
            return 0;
        else if (std::filesystem::is_directory(word)) {
            // Only entries whose extension is exactly .bmp, so .BMP files are left out; sorted
            // within each folder, folders in argument order.
            std::vector<std::string> found;
            for (const auto& entry : std::filesystem::directory_iterator(word))
                if (entry.path().extension() == ".bmp")
                    found.push_back(entry.path().string());
            std::sort(found.begin(), found.end());
            options.pages.insert(options.pages.end(), found.begin(), found.end());
        } else
            options.pages.push_back(word);
    }
    return 1;
}

long
peak_kilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs one case (null: reading the pages only) over the pages of one resolution and prints its
// line; called in a child process so that the peak memory is the case's own.
void
run_case(const Case* c, const std::vector<std::string>& pages, int dpi, const Options& options)
{
    const char* name = c ? c->name : read_only_name;
    // Every save of every page overwrites this one file; its size is read after a page's last run.
    const std::string out = options.folder + "/out";
    double total_ms = 0, total_cpu = 0;
    std::uintmax_t total_bytes = 0;
    for (const std::string& page : pages) {
        double best = 1e30, best_cpu = 1e30;
        for (int r = 0; r < options.runs; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = cpu_milliseconds();
            int done = 1;
            if (c) {
                done = save_once(*c, page, out, dpi);
            } else {
                pixwell::Image image;
                done = pixwell::load_bmp_page(page, image);
            }
            // One failed run prints FAILED and ends the whole case for this resolution: no summary
            // line, and later pages are not tried.
            if (!done) {
                std::printf("%-24s %6d %10s %8s   %s\n", name, dpi, "FAILED", "-", page.c_str());
                return;
            }
            // Best wall and best processor time are kept separately and may come from different
            // runs.
            best = std::min(best, milliseconds_since(start));
            best_cpu = std::min(best_cpu, cpu_milliseconds() - cpu_start);
        }
        // The read-only case reports 0 bytes. file_size throws if out is missing, which ends the
        // child abnormally and shows as CRASHED.
        const std::uintmax_t bytes = c ? std::filesystem::file_size(out) : 0;
        total_ms += best;
        total_cpu += best_cpu;
        total_bytes += bytes;
        // Per-page lines only with -v and more than one page; two spaces plus width 22 keep the
        // columns of the 24-wide summary.
        if (options.per_page && pages.size() > 1)
            std::printf(
                "  %-22s %6d %10.1f %8.1f %12ju   %s\n",
                name,
                dpi,
                best,
                best_cpu,
                bytes,
                std::filesystem::path(page).filename().c_str());
    }
    // Never 0: a resolution group exists only once a page was filed under it. Averages of the
    // bests: 40 and 60 ms give 50.0.
    const double count = static_cast<double>(pages.size());
    std::printf(
        "%-24s %6d %10.1f %8.1f %12ju %8.1f\n",
        name,
        dpi,
        total_ms / count,
        total_cpu / count,
        total_bytes,
        static_cast<double>(peak_kilobytes()) / 1024.0);
}

void
run_in_child(const Case* c, const std::vector<std::string>& pages, int dpi, const Options& options)
{
    // Flushed before fork, or text still buffered would be printed by both processes.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        run_case(c, pages, dpi, options);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    // A failed fork, a child ended by a signal or a nonzero exit prints CRASHED.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        std::printf("%-24s %6d %10s\n", c ? c->name : read_only_name, dpi, "CRASHED");
}

} // namespace

int
main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: pixwell_bench [-r RUNS] [-c TEXT] [-v] [-w FOLDER] [PAGE.bmp | FOLDER]...\n");
        return 2;
    }
    const bool generated = options.pages.empty();
    // The default work folder is pixwell-bench under the system temporary directory;
    // create_directories also accepts one that exists.
    if (options.folder.empty())
        options.folder = (std::filesystem::temp_directory_path() / "pixwell-bench").string();
    std::filesystem::create_directories(options.folder);
    std::map<int, std::vector<std::string>> by_dpi;
    if (generated) {
        for (int dpi : {150, 600}) {
            const std::string page = options.folder + "/page-" + std::to_string(dpi) + ".bmp";
            write_page(page, dpi);
            by_dpi[dpi].push_back(page);
        }
    }
    // Named pages are grouped by the resolution in their header; any page without one stops the
    // program before any case runs.
    for (const std::string& page : options.pages) {
        const int dpi = page_dpi(page);
        if (dpi <= 0) {
            std::fprintf(stderr, "pixwell_bench: %s is not a BMP page\n", page.c_str());
            return 2;
        }
        by_dpi[dpi].push_back(page);
    }
    std::printf(
        "%-24s %6s %10s %8s %12s %8s\n", "case", "dpi", "ms/page", "cpu ms", "bytes", "peak MB");
    for (const auto& [dpi, pages] : by_dpi) {
        std::printf("# %zu page(s) at %d dpi\n", pages.size(), dpi);
        // The read-only line comes first in each group and is filtered by -c like any case.
        if (std::string(read_only_name).find(options.only) != std::string::npos)
            run_in_child(nullptr, pages, dpi, options);
        for (const Case& c : cases)
            if (std::string(c.name).find(options.only) != std::string::npos)
                run_in_child(&c, pages, dpi, options);
    }
    std::error_code ignored;
    for (const auto& [dpi, pages] : by_dpi)
        for (const std::string& page : pages)
            if (generated)
                std::filesystem::remove(page, ignored);
    std::filesystem::remove(options.folder + "/out", ignored);
    std::filesystem::remove(options.folder, ignored); // only when empty
    return 0;
}
