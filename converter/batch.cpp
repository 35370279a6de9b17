#include "converter/batch.h"

#include <string>

#include "converter/document_conversion.h"
#include "converter/options.h"
#include "converter/run_log.h"
#include "converter/text_utils.h"
#include "platform/clock.h"
#include "platform/interrupts.h"
#include "platform/message.h"
#include "platform/paths.h"

namespace converter {

namespace {

// The document's folder below the output folder: its root, which begins it, replaced by the
// output folder, so the sub-folders between root and document follow the output folder. Only that
// leading root is replaced: with '/' as separator a root such as "/in/" (or "/" itself) can occur
// again further down the path, and those sub-folder names stay as they are.
std::string
mirrored_folder(const std::string& document_folder, const std::string& root)
{
    if (root.empty() || document_folder.compare(0, root.size(), root) != 0) {
        return document_folder;
    }
    return options.output_folder + document_folder.substr(root.size());
}

// The folder that receives a document's images.
std::string
choose_output_folder(int check, const std::string& document_path, const std::string& root)
{
    const platform::PathParts parts = platform::split_path(document_path);
    const std::string document_folder = parts.drive + parts.folder;
    if (check == output_folder_not_given) {
        return document_folder;
    }
    if (options.recurse == 1 && options.keep_tree == 1 &&
        !equals_ascii_ignoring_case(root, named_document_root)) {
        const std::string mirrored = mirrored_folder(document_folder, root);
        make_path_folders(mirrored);
        return mirrored;
    }
    return options.output_folder;
}

} // namespace

int
check_output_folder()
{
    if (options.output_folder.empty()) {
        return output_folder_not_given;
    }
    std::string absolute;
    if (platform::make_absolute(options.output_folder, absolute)) {
        if (absolute.back() != '/') {
            absolute += '/';
        }
        options.output_folder = absolute;
        if (platform::has_absolute_form(absolute)) {
            make_path_folders(absolute);
            return output_folder_valid;
        }
    }
    platform::show_message("Pagorax Command Line", "Invalid output path.");
    return output_folder_invalid;
}

int
convert_all()
{
    const std::size_t count = found_documents.size();
    if (count == 0) {
        return 0;
    }
    const int check = check_output_folder();
    if (check == output_folder_invalid) {
        return 0;
    }
    append_log_line(format_time_stamp(platform::local_time()));
    // Documents are rendered ahead of their turn; everything else of each happens at its turn.
    BatchConversion batch;
    batch.start(found_documents);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string document_path = found_documents[i];
        const std::string output_folder =
            choose_output_folder(check, document_path, document_roots[i]);
        options.last_output_folder = output_folder;
        batch.convert(document_path, output_folder);
        if (batch.interrupted() != 0) {
            break;
        }
    }
    // The documents cut short are not logged; the complete ones before them are.
    batch.finish();
    const int signal_number = batch.stop();
    if (options.log_enabled == 1) {
        write_run_log();
    }
    if (signal_number != 0) {
        platform::end_by_signal(signal_number);
    }
    return 1;
}

} // namespace converter
