#pragma once

namespace engine {

// The XPS interpreter's command-line entry: -dNOPAUSE, -sDEVICE=bmp16m, -sOutputFile=PATTERN,
// -rX or -rXxY and one input file (argv[0] is ignored). Renders every page to a 24-bit BMP file
// named by the pattern. Answers 0 when every page rendered, non-zero otherwise.
int xps_main(int argc, char** argv);

} // namespace engine
