#include "converter/option_parser.h"

#include "converter/options.h"
#include "platform/shell_open.h"

namespace converter {

int
parse_command_line(const std::string& text)
{
    if (text.empty()) {
        platform::open_in_shell(options.help_path);
        return 0;
    }
    return 1;
}

}  // namespace converter
