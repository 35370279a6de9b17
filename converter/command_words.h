#pragma once

#include <string>

// The word operations the option parser uses on its working copy of the command line. Each edits
// the buffer in place, removing text from its front only, and answers 1 or 0.
namespace converter {

// 1 when an option word (a dash and something after it) stands at the head; otherwise drops one
// word (or the lone dash) and answers 0.
int next_option_token(std::string& buffer);

// The buffer begins with a flag's letter: 1 and the letter removed when it stands alone; otherwise
// the whole glued word is dropped and 0.
int take_flag_option(std::string& buffer);

// The buffer begins with a value option's letter: 1 when a value was taken into `value` (letter
// and value removed); 0 when the option has no acceptable value (`value` untouched).
int take_option_value(std::string& buffer, std::string& value);

} // namespace converter
