#pragma once

#include <string>

namespace engine {

// A page file name pattern: "%%" stands for one percent sign, and exactly one integer directive
// (flags, width and precision allowed, conversion d, i, u, o, x or X) receives the page number.
struct OutputPattern {
    std::string before;    // literal text before the directive, "%%" already folded
    std::string directive; // the directive itself, e.g. "%04d"
    std::string after;     // literal text after the directive, "%%" already folded
};

// Answers 1 when the pattern holds exactly one integer directive and nothing else but text and
// "%%"; 0 otherwise.
int parse_output_pattern(const std::string& text, OutputPattern& pattern);

// The path of page `page_number` (counted from 1).
std::string format_page_path(const OutputPattern& pattern, int page_number);

// The page files of the document named `name` in `folder` (which ends in '/'): NAME_0001.bmp
// and onwards, the page number in at least four digits.
OutputPattern page_file_pattern(const std::string& folder, const std::string& name);

// The name, without folder, of page `page_number` of the document named `name`.
std::string page_file_name(const std::string& name, int page_number);

} // namespace engine
