// The converter's own tables of what the image library writes: the output types with their format
// codes and extensions, the bit depths it fits to each format, and the one multi-page format. The
// converter binds the library at run time and never links it, so only this program, which links
// both, can hold those tables against the writers the library declares.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "converter/image_settings.h"
#include "converter/options.h"
#include "converter/output_types.h"
#include "imaging/image_library.h"
#include "pixwell/writer_registry.h"

namespace {

std::vector<converter::OutputType>
every_output_type()
{
    std::vector<converter::OutputType> types(
        std::begin(converter::output_types), std::end(converter::output_types));
    types.push_back(converter::default_output_type);
    return types;
}

TEST(FormatTables, OutputTypesAndWritersNameTheSameFormatsAndExtensions)
{
    std::set<std::int32_t> formats;
    for (const converter::OutputType& type : every_output_type()) {
        SCOPED_TRACE(type.extension);
        EXPECT_TRUE(formats.insert(type.format).second) << "two types of one format";
        const pixwell::ImageWriter* writer = pixwell::lookup_writer(type.format);
        ASSERT_NE(writer, nullptr);
        EXPECT_STREQ(writer->extension, type.extension);
    }
    for (const pixwell::ImageWriter* writer : pixwell::registered_writers()) {
        EXPECT_EQ(formats.count(writer->format), 1u) << writer->name << " has no output type";
        EXPECT_EQ(writer->multipage, writer->format == converter::multipage_format) << writer->name;
    }
}

// What the converter sends for a bit-depth code: the depth and whether the grey form was asked.
struct SentDepth {
    int bits = 0;
    bool grey = false;
};

SentDepth sent;

std::int32_t
record_depth(std::int32_t, std::int32_t id, const char*, std::int32_t number, std::int32_t)
{
    if (id == imaging::IMG_OPT_BITS) {
        sent.bits = number;
    } else if (id == imaging::IMG_OPT_BITS_VARIANT) {
        sent.grey = number == 1;
    }
    return 1;
}

// A depth the writer cannot hold would fail every job of the format.
TEST(FormatTables, EveryFittedDepthIsOneTheWriterHolds)
{
    const imaging::ImgSetOptionFn saved = imaging::img_set_option;
    imaging::img_set_option = &record_depth;
    for (const converter::OutputType& type : every_output_type()) {
        const pixwell::ImageWriter* writer = pixwell::lookup_writer(type.format);
        ASSERT_NE(writer, nullptr);
        for (const std::int32_t code : {1, 3, 4, 7, 8, 24}) {
            converter::options.format = type.format;
            converter::options.bits = code;
            sent = SentDepth{};
            converter::apply_image_options(1);
            EXPECT_NE(writer->depths & pixwell::depth_flag(sent.bits, sent.grey), 0u)
                << writer->name << " given code " << code;
        }
    }
    imaging::img_set_option = saved;
}

} // namespace
