#pragma once

#include <string>

namespace converter {

// Reads the trimmed command line into `options` and `input_args`. An empty text has the help page
// opened and answers 0; any other text answers 1.
int parse_command_line(const std::string& text);

} // namespace converter
