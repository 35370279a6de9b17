#pragma once

#include <string>

namespace platform {

// The user's temporary folder, ending in '/': $TMPDIR when set and absolute, else "/tmp/".
std::string temp_folder();

// Makes a fresh private folder (mode 0700) named prefix followed by six random characters, and
// puts its path, ending in '/', into `made`. 0 when it cannot be made.
int make_private_folder(const std::string& prefix, std::string& made);

} // namespace platform
