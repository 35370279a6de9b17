#include "converter/document_conversion.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "converter/image_settings.h"
#include "converter/options.h"
#include "converter/output_naming.h"
#include "converter/run_log.h"
#include "converter/text_utils.h"
#include "engine/xps_main.h"
#include "imaging/image_library.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"
#include "platform/temp_folder.h"

namespace converter {

namespace {

// The document's file name without its folder and its last extension.
std::string
document_name(const std::string& document_path)
{
    const std::size_t slash = document_path.rfind('/');
    const std::string file =
        slash == std::string::npos ? document_path : document_path.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

// The interpreter reads "%%" as one percent sign, so every percent sign of the literal part of a
// page file pattern (the temporary folder as well as the document's name) is doubled.
std::string
double_percent_signs(const std::string& text)
{
    std::string doubled;
    for (const char c : text) {
        doubled += c;
        if (c == '%') {
            doubled += '%';
        }
    }
    return doubled;
}

// Renders every page of the document into page files named by the pattern.
void
render_document(const std::string& document_path, const std::string& page_pattern)
{
    std::vector<std::string> arguments = {
        "pcl",
        "-dNOPAUSE",
        "-sDEVICE=bmp16m",
        "-sOutputFile=" + page_pattern,
        "-r" + std::to_string(options.x_dpi) + "x" + std::to_string(options.y_dpi),
        document_path,
    };
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The answer is not read: the page files left behind decide the outcome.
    engine::xps_main(static_cast<int>(arguments.size()), argv.data());
}

// The page number of a page file: the digits after the last underscore of its name.
std::uint64_t
page_number(const std::string& path)
{
    const std::string name = platform::split_path(path).name;
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == name.size()) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    std::uint64_t number = 0;
    for (std::size_t i = underscore + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' ||
            number > std::numeric_limits<std::uint64_t>::max() / 10) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return number;
}

// Saves a job that has its pages under a free name for `wanted`, and releases it; 1 when the file
// was written.
int
finish_job(std::int32_t job, std::int32_t name_option, const std::string& wanted)
{
    apply_image_options(job);
    std::string final_name;
    const int saved = save_under_free_name(job, name_option, wanted, final_name);
    imaging::img_release(job);
    return saved;
}

// One multi-page TIFF of every page; 1 when it was written.
int
write_multipage_tiff(const std::string& output_folder, const std::string& name)
{
    const std::int32_t job = imaging::img_create();
    if (job <= 0) {
        return 0;
    }
    imaging::img_set_option(job, imaging::IMG_OPT_MULTIPAGE, nullptr, 1, 0);
    for (const std::string& page : page_images) {
        imaging::img_add_page(job, page.c_str());
    }
    return finish_job(job, imaging::IMG_OPT_MULTIPAGE_FILE, output_folder + name + ".tif");
}

// One output file per page; 1 when every one was written.
int
write_page_files(const std::string& output_folder)
{
    int all_written = 1;
    for (const std::string& page : page_images) {
        const std::int32_t job = imaging::img_create();
        if (job <= 0) {
            all_written = 0;
            continue;
        }
        imaging::img_add_page(job, page.c_str());
        const std::string wanted =
            output_folder + platform::split_path(page).name + "." + options.extension;
        if (!finish_job(job, imaging::IMG_OPT_OUTPUT_FILE, wanted)) {
            all_written = 0;
        }
    }
    return all_written;
}

} // namespace

void
convert_document(const std::string& document_path, const std::string& output_folder)
{
    append_log_line("Input=" + escape_log_text(document_path));
    append_log_line("Output=" + escape_log_text(output_folder));
    const std::string name = document_name(document_path);

    // A fresh private scratch folder per document: it holds this document's pages and nothing
    // else, whatever other runs or earlier leftovers do.
    const std::string temp = platform::temp_folder();
    make_path_folders(temp);
    std::string scratch;
    if (!platform::make_private_folder(temp + "zarn.", scratch)) {
        append_log_line("Status=Failed");
        return;
    }

    render_document(document_path, double_percent_signs(scratch + name) + "_%04d.bmp");
    page_images.clear();
    scan_scratch_folder(scratch, 0);

    int all_written = 0;
    if (!page_images.empty()) {
        all_written = (options.format == imaging::FORMAT_TIFF && options.multipage == 1)
            ? write_multipage_tiff(output_folder, name)
            : write_page_files(output_folder);
    }
    scan_scratch_folder(scratch, 1);

    // The source goes only when every one of its images was written.
    if (all_written && options.delete_source == 1) {
        platform::delete_file(document_path);
    }
    append_log_line(all_written ? "Status=Succeed" : "Status=Failed");
}

void
scan_scratch_folder(std::string& folder, int mode)
{
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    std::vector<platform::FolderEntry> entries;
    if (!platform::list_folder(folder, entries)) {
        return;
    }
    std::vector<std::string> pages;
    for (const auto& entry : entries) {
        if (entry.is_folder) {
            continue;
        }
        const std::string path = folder + entry.name;
        if (mode == 1) {
            platform::delete_file(path);
        } else {
            pages.push_back(path);
        }
    }
    if (mode == 1) {
        platform::remove_folder(folder);
        return;
    }
    // Page-number order, which name order is only while the numbers have four digits.
    std::stable_sort(pages.begin(), pages.end(), [](const std::string& a, const std::string& b) {
        return page_number(a) < page_number(b);
    });
    page_images.insert(page_images.end(), pages.begin(), pages.end());
}

} // namespace converter
