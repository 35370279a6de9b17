#include "converter/command_words.h"

namespace converter {

int
next_option_token(std::string&)
{
    return 0;
}

int
take_flag_option(std::string&)
{
    return 0;
}

int
take_option_value(std::string&, std::string&)
{
    return 0;
}

}  // namespace converter
