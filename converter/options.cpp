/*
 * Defines the process-wide settings and the run's lists. set_default_options resets every settings
 * field and leaves the lists untouched.
 */
#include "converter/options.h"

#include "converter/output_types.h"
#include "imaging/image_codes.h"
#include "platform/program_path.h"

namespace converter {

ConversionOptions options;
std::vector<std::string> input_args;
std::vector<std::string> found_documents;
std::vector<std::string> document_roots;
std::vector<std::string> page_images;
std::string run_log;

void
set_default_options()
{
    options.bits = 24;
    // JPEG compression and the TIFF format are the same choices that an unrecognised -c or -t
    // value falls back to.
    options.compression = imaging::COMPRESSION_JPEG;
    options.x_dpi = 150;
    options.y_dpi = 150;
    options.quality = 75;
    options.format = default_output_type.format;
    options.extension = default_output_type.extension;
    options.multipage = 0;
    options.overwrite = 0;
    options.recurse = 0;
    options.keep_tree = 0;
    options.delete_source = 0;
    options.open_output = 0;
    options.log_enabled = 1;
    // An empty log_path makes write_run_log use a dated file in the program folder.
    options.log_path.clear();
    options.output_folder.clear();
    options.last_output_folder.clear();
    options.help_path = platform::program_folder() + "help.html";
}

} // namespace converter
