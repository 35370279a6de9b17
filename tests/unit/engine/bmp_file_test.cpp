// The page files: every row width (each padding), pages of many blocks and rows larger than a
// block, through one kept block, read back by Pillow.

#include "tests/unit/engine/render_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/bmp_file.h"

namespace {

using engine_test::ScratchFolder;

TEST(BmpFile, PillowReadsBackTheRowsAsWritten)
{
    REQUIRE_PILLOW();
    // extra adds bytes past each source row, so the stride differs from width times 3 and the
    // writer must skip them.
    struct Case {
        int width;
        int height;
        int extra; // bytes past each source row
    };
    const Case cases[] = {
        {1, 1, 0},
        {2, 3, 0},
        {3, 2, 5},
        {4, 5, 0},
        {5, 4, 0},
        {7, 3, 1},
        {1000, 700, 0}, // several blocks
        {100000, 3, 2}, // each row larger than a block
        {9, 2, 0},      // small again in the kept block
    };
    // One BmpWriteBlock is kept across all cases, so after rows larger than a block a small page
    // must still come out right through it.
    ScratchFolder folder;
    engine::BmpWriteBlock block;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::size_t stride =
            static_cast<std::size_t>(c.width) * 3 + static_cast<std::size_t>(c.extra);
        std::vector<unsigned char> rgb(stride * static_cast<std::size_t>(c.height));
        std::string expected;
        for (int y = 0; y < c.height; ++y) {
            for (std::size_t i = 0; i < stride; ++i) {
                // Each source byte depends on its row and position, padding included, so a row
                // read from the wrong offset or in the wrong order would show; only the first
                // width times 3 bytes of each row are expected back.
                unsigned char value =
                    static_cast<unsigned char>((y * 131 + static_cast<int>(i) * 7) & 0xFF);
                rgb[static_cast<std::size_t>(y) * stride + i] = value;
                if (i < static_cast<std::size_t>(c.width) * 3) {
                    expected += static_cast<char>(value);
                }
            }
        }
        std::string path = folder.path + "/page.bmp";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(
            engine::write_bmp_stream(
                file, path, rgb.data(), c.width, c.height, stride, 300, 150, block),
            1);
        ASSERT_EQ(std::fclose(file), 0);
        // Each file row is padded to a multiple of four bytes: width 5 gives 15 bytes, rounded up
        // to 16; the file is a 54-byte header plus those rows.
        std::size_t row_size = (static_cast<std::size_t>(c.width) * 3 + 3) / 4 * 4;
        std::string bytes = engine_test::read_file(path);
        EXPECT_EQ(bytes.size(), 54 + row_size * static_cast<std::size_t>(c.height));
        std::string raw = folder.path + "/page.rgb";
        // Pillow prints the format, mode, size and resolution it read, and writes its decoded
        // pixels to page.rgb for a byte comparison.
        std::string answer = engine_test::run_command(
            "/usr/bin/python3 -c 'import sys\n"
            "from PIL import Image\n"
            "im = Image.open(sys.argv[1])\n"
            "print(im.format, im.mode, im.size[0], im.size[1], round(im.info[\"dpi\"][0]), "
            "round(im.info[\"dpi\"][1]))\n"
            "open(sys.argv[2], \"wb\").write(im.tobytes())' '" +
            path + "' '" + raw + "' 2>&1");
        EXPECT_EQ(
            answer,
            "BMP RGB " + std::to_string(c.width) + " " + std::to_string(c.height) + " 300 150\n");
        // Pillow gives rows top to bottom in RGB, so equality means the writer kept the source's
        // row order and channel order.
        EXPECT_TRUE(engine_test::read_file(raw) == expected);
    }
}

TEST(BmpFile, AFailedStreamIsReported)
{
    // A stream that takes nothing: /dev/full answers every write with "no space".
    std::FILE* file = std::fopen("/dev/full", "wb");
    ASSERT_NE(file, nullptr);
    // Unbuffered, each write reaches /dev/full at once and fails there, instead of failing only at
    // fclose.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::vector<unsigned char> rgb(300 * 3 * 200, 0x80);
    engine::BmpWriteBlock block;
    testing::internal::CaptureStderr();
    // A stride of 900 is 300 pixels times 3 bytes with no extra.
    int written =
        engine::write_bmp_stream(file, "full.bmp", rgb.data(), 300, 200, 900, 72, 72, block);
    std::string messages = testing::internal::GetCapturedStderr();
    std::fclose(file);
    EXPECT_EQ(written, 0);
    // The message names the path passed in, not the device the stream is on.
    EXPECT_NE(messages.find("full.bmp"), std::string::npos) << messages;
}

} // namespace
