#pragma once

#include <string>

namespace platform {

// The user's temporary folder, ending in '/': $TMPDIR when set and absolute, else "/tmp/".
std::string temp_folder();

} // namespace platform
