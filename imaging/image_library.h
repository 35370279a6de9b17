#pragma once

#include "imaging/image_codes.h"

// How the converter reaches the image library: its five entry points, bound at start-up from the
// shared object beside the program. Tests may bind functions of their own in their place.
namespace imaging {

extern ImgCreateFn img_create;
extern ImgAddPageFn img_add_page;
extern ImgSetOptionFn img_set_option;
extern ImgSaveFn img_save;
extern ImgReleaseFn img_release;

inline constexpr const char* image_library_file = "pixwell.so";

// Loads the library from the program's own folder and binds ordinals 1..5. On failure shows the
// missing-library message, releases what it loaded and answers 0; otherwise 1.
int load_image_library();

// Releases the library when it is held and clears the bound entry points.
void release_image_library();

// Whether the library's module is held.
int image_library_loaded();

} // namespace imaging
