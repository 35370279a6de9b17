#pragma once

#include <string>

#include "engine/output_pattern.h"

namespace engine {

// What one interpreter call asks for.
struct RenderRequest {
    OutputPattern pattern;
    double x_dpi = 72;
    double y_dpi = 72;
    std::string input;
};

// Reads the interpreter's arguments (argv[0] is ignored): -dNOPAUSE and other -d options,
// -sDEVICE=bmp16m (the only device), -sOutputFile=PATTERN and other -s options, -rN or -rXxY,
// and exactly one input file. Answers 1, or 0 with a message on standard error.
int parse_render_arguments(int argc, char** argv, RenderRequest& request);

} // namespace engine
