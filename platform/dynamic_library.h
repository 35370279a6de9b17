#pragma once

#include <string>

namespace platform {

// Loads a shared object by its full path (never through a search path). nullptr when it fails.
void* open_library(const std::string& path);

// The entry point exported under the fixed name that stands for an ordinal (1..5), or nullptr.
void* lookup_library_ordinal(void* library, int ordinal);

void close_library(void* library);

} // namespace platform
