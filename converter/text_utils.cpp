#include "converter/text_utils.h"

#include "platform/files.h"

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
make_path_folders(const std::string& path)
{
    // Outermost prefix first, so each level is made after its parent. The answers are passed
    // over: a level may exist already, or the prefix may be empty (a path beginning with '/').
    for (auto end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1)) {
        platform::make_folder(path.substr(0, end));
    }
}

bool
equals_ascii_ignoring_case(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace converter
