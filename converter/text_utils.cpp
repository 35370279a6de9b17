#include "converter/text_utils.h"

namespace converter {

void
trim_spaces(std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const auto last = text.find_last_not_of(' ');
    text.erase(last + 1);
    text.erase(0, first);
}

void
make_path_folders(const std::string&)
{
}

}  // namespace converter
