#pragma once

namespace converter {

// The answers of check_output_folder.
inline constexpr int output_folder_invalid = 0;   // the message has been shown
inline constexpr int output_folder_not_given = 1; // output_folder is empty
inline constexpr int output_folder_valid = 2;     // made absolute with a trailing '/' and created

// Checks output_folder, makes it absolute and creates it; one of the answers above.
int check_output_folder();

// Converts every found document into its output folder and writes the log. 1 when the batch ran,
// 0 when nothing was converted.
int convert_all();

} // namespace converter
