#include "converter/output_naming.h"

#include <cstdint>
#include <cstdio>

#include "converter/options.h"
#include "imaging/image_library.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace converter {

int save_attempt_limit = 1000;

namespace {

// A name is taken when its absolute form opens for reading as a file; a folder, an unreadable
// file or a name that cannot be made absolute counts as free.
bool
name_is_taken(const std::string& name)
{
    std::string absolute;
    return platform::make_absolute(name, absolute) && platform::file_opens_for_reading(absolute);
}

} // namespace

void
choose_output_name(const std::string& wanted, std::string& final_name)
{
    if (options.overwrite == 1 || !name_is_taken(wanted)) {
        final_name = wanted;
        return;
    }
    make_numbered_name(wanted, final_name);
}

namespace {

// The numbered variants of a name in turn, from 001, until `taken` passes one.
template <typename Taken>
void
number_name(const std::string& name, std::string& numbered, Taken taken)
{
    const platform::PathParts parts = platform::split_path(name);
    const std::string stem = parts.drive + parts.folder + parts.name;
    // No upper bound: the search goes on until a free name turns up.
    for (std::int64_t counter = 1;; ++counter) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(counter));
        numbered = stem + digits + parts.extension;
        if (!taken(numbered)) {
            return;
        }
    }
}

} // namespace

void
make_numbered_name(const std::string& name, std::string& numbered)
{
    number_name(name, numbered, name_is_taken);
}

void
choose_writable_name(const std::string& wanted, std::string& final_name)
{
    choose_output_name(wanted, final_name);
    if (options.overwrite == 1 || !platform::entry_exists(final_name)) {
        return;
    }
    // Nothing is ever written through a link, and a save that would not replace fails there.
    number_name(wanted, final_name, [](const std::string& name) {
        return platform::entry_exists(name) != 0;
    });
}

int
save_under_free_name(
    std::int32_t job, std::int32_t name_option, const std::string& wanted, std::string& final_name)
{
    if (options.overwrite != 1) {
        imaging::img_set_option(job, imaging::IMG_OPT_KEEP_EXISTING, nullptr, 1, 0);
    }
    for (int attempt = 0; attempt < save_attempt_limit; ++attempt) {
        if (attempt > 0 || final_name.empty()) {
            choose_writable_name(wanted, final_name);
        }
        imaging::img_set_option(job, name_option, final_name.c_str(), 0, 0);
        if (imaging::img_save(job) > 0) {
            return 1;
        }
        // The name was free when chosen: now taken, it went to another writer, not to this job.
        if (options.overwrite == 1 || !platform::entry_exists(final_name)) {
            return 0;
        }
    }
    return 0;
}

} // namespace converter
