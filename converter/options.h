#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace converter {

// The run's settings. One process-wide instance, `options`.
struct ConversionOptions {
    std::int32_t bits = 0;        // bit-depth code: 1, 3, 4, 7, 8 or 24
    std::int32_t compression = 0; // compression code 0..6
    std::int32_t x_dpi = 0;       // 72..600
    std::int32_t y_dpi = 0;       // 72..600
    std::int32_t quality = 0;     // 1..100
    std::int32_t format = 0;      // output format code
    std::string extension;        // three lower-case letters naming `format`, no dot
    int multipage = 0;
    int overwrite = 0;
    int recurse = 0;
    int keep_tree = 0;
    int delete_source = 0;
    int open_output = 0;
    int log_enabled = 0;
    std::string log_path;
    std::string output_folder;
    std::string last_output_folder;
    std::string help_path;

    // Every field, so that a field added later is compared too.
    bool operator==(const ConversionOptions&) const = default;
};

extern ConversionOptions options;

// The run's lists.
extern std::vector<std::string> input_args;      // -i values, as typed, in command-line order
extern std::vector<std::string> found_documents; // full paths of the documents to convert
extern std::vector<std::string> document_roots;  // per document: its input folder, or "no"
extern std::vector<std::string> page_images;     // page files of the document being converted
extern std::string run_log;                      // the log text, written once at the end

// The root of a document named directly rather than found below an input folder ("no" above).
// A folder root ends in '/', so it never equals this.
inline constexpr const char* named_document_root = "no";

// Gives every field its default and builds help_path. Does not touch the lists.
void set_default_options();

} // namespace converter
