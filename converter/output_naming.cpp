#include "converter/output_naming.h"

#include <cstdint>
#include <cstdio>

#include "converter/options.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace converter {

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

void
make_numbered_name(const std::string& name, std::string& numbered)
{
    const platform::PathParts parts = platform::split_path(name);
    const std::string stem = parts.drive + parts.folder + parts.name;
    // No upper bound: the search goes on until a free name turns up.
    for (std::int64_t counter = 1;; ++counter) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(counter));
        numbered = stem + digits + parts.extension;
        if (!name_is_taken(numbered)) {
            return;
        }
    }
}

} // namespace converter
