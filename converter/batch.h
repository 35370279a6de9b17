#pragma once

namespace converter {

// 1: no output folder given; 2: output_folder made absolute with a trailing '/' and created;
// 0: invalid (the message has been shown).
int check_output_folder();

// Converts every found document into its output folder and writes the log. 1 when the batch ran,
// 0 when nothing was converted.
int convert_all();

} // namespace converter
