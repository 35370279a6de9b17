#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

// The host has no export ordinals: each ordinal stands for one fixed exported name.
constexpr const char* ordinal_names[] = {
    "img_create", "img_add_page", "img_set_option", "img_save", "img_release"};

} // namespace

void*
open_library(const std::string& path)
{
    // A path without '/' would make dlopen search; only full paths are taken.
    if (path.find('/') == std::string::npos) {
        return nullptr;
    }
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void*
lookup_library_ordinal(void* library, int ordinal)
{
    if (library == nullptr || ordinal < 1 || ordinal > 5) {
        return nullptr;
    }
    return ::dlsym(library, ordinal_names[ordinal - 1]);
}

void
close_library(void* library)
{
    if (library != nullptr) {
        ::dlclose(library);
    }
}

} // namespace platform
