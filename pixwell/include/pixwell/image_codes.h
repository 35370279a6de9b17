#pragma once

#include <cstdint>

// The image library's public numbering: option ids, format codes and compression codes, and the
// types of its five entry points. The library owns these; a program that loads it uses them.
namespace pixwell {

// Option ids for img_set_option.
inline constexpr std::int32_t IMG_OPT_OUTPUT_FILE = 1;    // text: output file of a one-page job
inline constexpr std::int32_t IMG_OPT_MULTIPAGE_FILE = 2; // text: output of a multi-page TIFF job
inline constexpr std::int32_t IMG_OPT_FORMAT = 5;         // format code
inline constexpr std::int32_t IMG_OPT_BITS = 6;           // 1, 4, 8 or 24 bits per pixel
inline constexpr std::int32_t IMG_OPT_X_DPI = 7;          // horizontal resolution, dots per inch
inline constexpr std::int32_t IMG_OPT_Y_DPI = 8;          // vertical resolution, dots per inch
inline constexpr std::int32_t IMG_OPT_QUALITY = 9;        // 1..100
inline constexpr std::int32_t IMG_OPT_COMPRESSION = 10;   // compression code
inline constexpr std::int32_t IMG_OPT_MULTIPAGE = 11;     // 1: all pages into one file
inline constexpr std::int32_t IMG_OPT_BITS_VARIANT = 12;  // 1: grey form of a 4- or 8-bit depth
inline constexpr std::int32_t IMG_OPT_KEEP_EXISTING = 13; // 1: never replace an existing file
// (img_save then answers 0 without a message when the name is taken: the caller picks another)

// Format codes.
inline constexpr std::int32_t FORMAT_BMP = 1;
inline constexpr std::int32_t FORMAT_EMF = 2;
inline constexpr std::int32_t FORMAT_WMF = 3;
inline constexpr std::int32_t FORMAT_JPG = 4;
inline constexpr std::int32_t FORMAT_PNG = 5;
inline constexpr std::int32_t FORMAT_GIF = 6;
inline constexpr std::int32_t FORMAT_TIFF = 7;
inline constexpr std::int32_t FORMAT_PCX = 8;

// Compression codes.
inline constexpr std::int32_t COMPRESSION_NONE = 0;
inline constexpr std::int32_t COMPRESSION_LZW = 1;
inline constexpr std::int32_t COMPRESSION_JPEG = 2;
inline constexpr std::int32_t COMPRESSION_PACKBITS = 3;
inline constexpr std::int32_t COMPRESSION_G4 = 4;
inline constexpr std::int32_t COMPRESSION_G3 = 5;
inline constexpr std::int32_t COMPRESSION_RLE = 6;

// The five entry points, exported by the library as extern "C" functions of these types.
using ImgCreateFn = std::int32_t (*)();
using ImgAddPageFn = std::int32_t (*)(std::int32_t job, const char* path);
using ImgSetOptionFn = std::int32_t (*)(
    std::int32_t job,
    std::int32_t id,
    const char* text,
    std::int32_t number,
    std::int32_t reserved);
using ImgSaveFn = std::int32_t (*)(std::int32_t job);
using ImgReleaseFn = std::int32_t (*)(std::int32_t job);

} // namespace pixwell
