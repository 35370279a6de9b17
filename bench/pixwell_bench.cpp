// Encode time per page for every output format of the image library, at 150 and 600 dots per
// inch on a generated Letter page (text-like strokes with grey edges, and a photo-like block).
// Prints one line per case: milliseconds per save (best of the runs, reading the page included)
// and the output size. Usage: pixwell_bench [runs] [folder]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/image_codes.h"
#include "pixwell/bmp_page.h"
#include "pixwell/pixwell.h"

namespace {

using namespace imaging;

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
    const int w = dpi * 17 / 2, h = dpi * 11;
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
    std::vector<char> b(54 + stride * static_cast<std::size_t>(h), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(w));
    put32(b, 22, static_cast<std::uint32_t>(h));
    b[26] = 1;
    b[28] = 24;
    const int line = dpi / 6, glyph = dpi / 12;
    std::uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        char* row = b.data() + 54 + stride * static_cast<std::size_t>(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            int r = 255, g = 255, bl = 255;
            const bool photo = x > w / 2 && x < w - dpi / 2 && y > h / 2 && y < h * 3 / 4;
            if (photo) {
                noise = noise * 1103515245u + 12345u;
                const int n = static_cast<int>((noise >> 16) & 15) - 8;
                r = (x * 255 / w + n) & 255;
                g = (y * 255 / h + n) & 255;
                bl = ((x + y) * 128 / (w + h) + 64 + n) & 255;
            } else if (y > dpi && y < h - dpi && x > dpi && x < w - dpi) {
                const int ly = y % line, gx = x % glyph;
                const bool stem = gx < glyph / 5 && ly > line / 4 && ly < line * 3 / 4;
                const bool bar =
                    ly > line / 2 - dpi / 100 && ly < line / 2 + dpi / 100 && (x / glyph) % 3 != 0;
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
    bool grey;
    std::int32_t compression;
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

double
milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int
save_once(const Case& c, const std::string& page, const std::string& out, int dpi)
{
    const std::int32_t job = img_create();
    const bool multi = c.pages > 1;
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

} // namespace

int
main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string folder =
        argc > 2 ? argv[2] : (std::filesystem::temp_directory_path() / "pixwell-bench").string();
    std::filesystem::create_directories(folder);
    std::printf("%-24s %6s %10s %12s\n", "case", "dpi", "ms/save", "bytes");
    for (int dpi : {150, 600}) {
        const std::string page = folder + "/page-" + std::to_string(dpi) + ".bmp";
        write_page(page, dpi);
        double best = 1e30;
        for (int r = 0; r < runs; ++r) {
            const auto start = std::chrono::steady_clock::now();
            pixwell::Image image;
            pixwell::load_bmp_page(page, image);
            best = std::min(best, milliseconds_since(start));
        }
        std::printf("%-24s %6d %10.1f %12s\n", "(read page only)", dpi, best, "-");
        for (const Case& c : cases) {
            const std::string out = folder + "/out";
            best = 1e30;
            int saved = 1;
            for (int r = 0; r < runs && saved; ++r) {
                const auto start = std::chrono::steady_clock::now();
                saved = save_once(c, page, out, dpi);
                best = std::min(best, milliseconds_since(start));
            }
            if (!saved) {
                std::printf("%-24s %6d %10s %12s\n", c.name, dpi, "FAILED", "-");
                continue;
            }
            std::printf(
                "%-24s %6d %10.1f %12ju\n",
                c.name,
                dpi,
                best,
                static_cast<std::uintmax_t>(std::filesystem::file_size(out)));
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
