/*
 * Runs one conversion from a single command-line string. It loads the image library, sets the
 * default options, then trims and parses the text. It hands each input argument to expand_input,
 * converts everything found and may open the last output folder. Finally it clears the shared
 * lists and releases the library.
 */
#include "app/run.h"

#include <string>

#include "converter/batch.h"
#include "converter/input_discovery.h"
#include "converter/option_parser.h"
#include "converter/options.h"
#include "converter/text_utils.h"
#include "imaging/image_library.h"
#include "platform/shell_open.h"
#include "platform/waiting.h"

namespace app {

int
WinMain(void*, void*, const char* command_line, int)
{
    // A message that cannot be written (standard error closed early) never ends the run.
    platform::ignore_broken_pipes();
    if (!imaging::load_image_library()) {
        return 0;
    }
    converter::set_default_options();

    std::string text = command_line != nullptr ? command_line : "";
    converter::trim_spaces(text);
    if (converter::parse_command_line(text) > 0) {
        for (const std::string& input : converter::input_args) {
            converter::expand_input(input);
        }
        if (converter::convert_all() == 1 && converter::options.open_output == 1) {
            platform::open_in_shell(converter::options.last_output_folder);
        }
    }

    // Cleared on every path past the library load, whether or not anything was parsed or
    // converted.
    converter::found_documents.clear();
    converter::input_args.clear();
    converter::document_roots.clear();
    if (imaging::image_library_loaded()) {
        imaging::release_image_library();
    }
    return 0;
}

} // namespace app
