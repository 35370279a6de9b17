#include "converter/command_words.h"

#include "converter/text_utils.h"

namespace converter {

namespace {

// Removes the word at the head of the buffer (everything before its first space) and the spaces
// after it, or empties a buffer that holds no space.
void
drop_first_word(std::string& buffer)
{
    const auto space = buffer.find(' ');
    if (space == std::string::npos) {
        buffer.clear();
        return;
    }
    buffer.erase(0, space);
    trim_spaces(buffer);
}

} // namespace

int
next_option_token(std::string& buffer)
{
    if (buffer.empty()) {
        return 0;
    }
    if (buffer == "-") {
        buffer.clear();
        return 0;
    }
    if (buffer[0] == '-') {
        return 1;
    }
    drop_first_word(buffer);
    return 0;
}

int
take_flag_option(std::string& buffer)
{
    if (buffer.empty()) {
        return 0;
    }
    if (buffer.size() == 1 || buffer[1] == ' ') {
        buffer.erase(0, 1);
        trim_spaces(buffer);
        return 1;
    }
    drop_first_word(buffer);
    return 0;
}

int
take_option_value(std::string& buffer, std::string& value)
{
    if (buffer.empty()) {
        return 0;
    }
    if (buffer.size() >= 2 && buffer[1] != ' ') {
        drop_first_word(buffer); // something is glued to the letter
        return 0;
    }
    if (buffer.size() == 1) {
        buffer.clear(); // the letter ends the command line
        return 0;
    }
    buffer.erase(0, 1);
    trim_spaces(buffer);
    const bool quoted = buffer[0] == '"';
    if (quoted) {
        buffer.erase(0, 1); // no trim: spaces inside the quotes belong to the value
    }
    if (buffer.empty() || buffer[0] == '-') {
        return 0; // a dash word left here is read next as an option word
    }
    // No escape character: a quoted value ends at the next double quote, which stays at the head
    // and is dropped later as a word, together with anything glued to it.
    const auto end = buffer.find(quoted ? '"' : ' ');
    std::string taken;
    if (end == std::string::npos) {
        taken = buffer;
        buffer.clear();
    } else {
        taken = buffer.substr(0, end);
        buffer.erase(0, end);
        trim_spaces(buffer);
    }
    if (taken.empty()) {
        return 0;
    }
    value = taken;
    return 1;
}

} // namespace converter
