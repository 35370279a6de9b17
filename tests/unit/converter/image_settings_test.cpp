/*
 * Tests apply_image_options by replacing the library's set-option entry point with a recorder and
 * comparing the (id, number) calls it receives for each output format and bit code. SetUp resets
 * the run state, fixes the DPI, compression and quality, and installs the recorder; TearDown puts
 * the saved entry point back. The test also checks the bit code written back into the options
 * after fitting, and that every call had the plain argument shape.
 */
#include "converter/image_settings.h"

#include <gtest/gtest.h>
#include <vector>

#include "converter/options.h"
#include "imaging/image_library.h"
#include "tests/unit/converter/fresh_state.h"

namespace {

// One recorded call, kept as option id and number. The defaulted equality lets whole vectors of
// calls be compared.
struct Call {
    std::int32_t id;
    std::int32_t number;
    bool operator==(const Call&) const = default;
};

std::vector<Call> calls;
bool only_plain_calls = true; // every call had job 7, a null text and 0 last

// Appends the id and number in call order, and clears only_plain_calls on any call with another
// job, a text or a nonzero last argument.
std::int32_t
record_set_option(
    std::int32_t job, std::int32_t id, const char* text, std::int32_t number, std::int32_t reserved)
{
    if (job != 7 || text != nullptr || reserved != 0) {
        only_plain_calls = false;
    }
    calls.push_back({id, number});
    return 0; // a failing library changes nothing
}

class ImageSettings : public testing::Test {
protected:
    void
    SetUp() override
    {
        reset_run_state();
        converter::options.x_dpi = 300;
        converter::options.y_dpi = 96;
        converter::options.compression = imaging::COMPRESSION_RLE;
        converter::options.quality = 42;
        // Saved before replacing it, so TearDown can restore it.
        saved_ = imaging::img_set_option;
        imaging::img_set_option = &record_set_option;
        calls.clear();
        only_plain_calls = true;
    }

    void
    TearDown() override
    {
        imaging::img_set_option = saved_;
    }

    imaging::ImgSetOptionFn saved_ = nullptr;
};

using imaging::IMG_OPT_BITS;
using imaging::IMG_OPT_BITS_VARIANT;

// A bits-variant call with 1 comes before the bits call. In the table below, code 3 yields grey4
// where it is kept, and code 7 yields grey8.
const std::vector<Call> grey4 = {{IMG_OPT_BITS_VARIANT, 1}, {IMG_OPT_BITS, 4}};
const std::vector<Call> grey8 = {{IMG_OPT_BITS_VARIANT, 1}, {IMG_OPT_BITS, 8}};

std::vector<Call>
plain(std::int32_t bits)
{
    return {{IMG_OPT_BITS, bits}};
}

// Each row gives a format, the requested bit code, the bit calls expected and the code left in
// options.bits. For example, GIF with 24 gets one bits call of 8, and options.bits becomes 8.
TEST_F(ImageSettings, CallsForEveryFormatAndBitCode)
{
    using namespace imaging;
    const struct {
        std::int32_t format;
        std::int32_t bits;
        std::vector<Call> bit_calls;
        std::int32_t fitted;
    } cases[] = {
        {FORMAT_JPG, 1, plain(24), 24},   {FORMAT_JPG, 3, plain(24), 24},
        {FORMAT_JPG, 4, plain(24), 24},   {FORMAT_JPG, 7, grey8, 7},
        {FORMAT_JPG, 8, plain(24), 24},   {FORMAT_JPG, 24, plain(24), 24},
        {FORMAT_GIF, 1, plain(1), 1},     {FORMAT_GIF, 3, grey4, 3},
        {FORMAT_GIF, 4, plain(4), 4},     {FORMAT_GIF, 7, grey8, 7},
        {FORMAT_GIF, 8, plain(8), 8},     {FORMAT_GIF, 24, plain(8), 8},
        {FORMAT_TIFF, 1, plain(1), 1},    {FORMAT_TIFF, 3, grey4, 3},
        {FORMAT_TIFF, 4, plain(4), 4},    {FORMAT_TIFF, 8, plain(8), 8},
        {FORMAT_TIFF, 24, plain(24), 24}, {FORMAT_BMP, 3, grey4, 3},
        {FORMAT_BMP, 24, plain(24), 24},  {FORMAT_PCX, 1, plain(1), 1},
        {FORMAT_PNG, 7, grey8, 7},        {FORMAT_BMP, 7, grey8, 7},
        {FORMAT_EMF, 7, grey8, 7},        {FORMAT_WMF, 7, grey8, 7},
        {FORMAT_TIFF, 7, grey8, 7},       {FORMAT_PCX, 7, grey8, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " bits " << c.bits);
        converter::options.format = c.format;
        converter::options.bits = c.bits;
        // These five calls come first, in this order, for every format; only the bit calls that
        // follow them differ.
        std::vector<Call> expected = {
            {IMG_OPT_X_DPI, 300},
            {IMG_OPT_Y_DPI, 96},
            {IMG_OPT_COMPRESSION, COMPRESSION_RLE},
            {IMG_OPT_FORMAT, c.format},
            {IMG_OPT_QUALITY, 42},
        };
        expected.insert(expected.end(), c.bit_calls.begin(), c.bit_calls.end());
        // The first job fits the code; every later job finds it fitted and gets the same calls.
        for (int job = 1; job <= 2; ++job) {
            calls.clear();
            // Job 7 matches the job the recorder treats as plain.
            converter::apply_image_options(7);
            EXPECT_EQ(calls, expected) << "job " << job;
            EXPECT_EQ(converter::options.bits, c.fitted) << "job " << job;
        }
    }
    EXPECT_TRUE(only_plain_calls);
}

} // namespace
