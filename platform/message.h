#pragma once

#include <string>

namespace platform {

// The host's message box: one line "TITLE: TEXT" on standard error.
void show_message(const std::string& title, const std::string& text);

} // namespace platform
