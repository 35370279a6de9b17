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

} // namespace engine
