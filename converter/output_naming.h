#pragma once

#include <cstdint>
#include <string>

namespace converter {

// Saves of one job before save_under_free_name gives up on names that keep being taken: 1000. The
// search starts from the first numbered variant each time, so tests of the endless case lower it.
extern int save_attempt_limit;

// The name an output file is written under: the wanted name when it is free or `overwrite` is on,
// else its first free numbered variant.
void choose_output_name(const std::string& wanted, std::string& final_name);

// The name an image of this run is written under: as choose_output_name, but without overwrite a
// name held by something that cannot be replaced and is no readable file (a link that leads
// nowhere, a folder, a file that cannot be read) is passed over too, for the first numbered
// variant under which nothing stands.
void choose_writable_name(const std::string& wanted, std::string& final_name);

// The first free variant "%s%s%s%03d%s" (drive, folder, name, counter, extension) of a name.
void make_numbered_name(const std::string& name, std::string& numbered);

// Saves an image-library job under the name chosen for `wanted` (or first under `final_name`,
// when the caller has chosen it already), which the text option `name_option` of the job is set
// to; `final_name` is the name it was saved under. Without overwrite the job never replaces
// anything, and when the chosen name has been taken meanwhile (by another run writing into the
// same folder) the next writable name is chosen and the save repeated. 1 when it was saved.
int save_under_free_name(
    std::int32_t job, std::int32_t name_option, const std::string& wanted, std::string& final_name);

} // namespace converter
