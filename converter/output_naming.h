#pragma once

#include <string>

namespace converter {

// The name an output file is written under: the wanted name when it is free or `overwrite` is on,
// else its first free numbered variant.
void choose_output_name(const std::string& wanted, std::string& final_name);

// The first free variant "%s%s%s%03d%s" (drive, folder, name, counter, extension) of a name.
void make_numbered_name(const std::string& name, std::string& numbered);

} // namespace converter
