// The module's own translation unit. The entry points come from the static core, which is linked
// whole; the version script exports only them.
#include <type_traits>

#include "pixwell/image_codes.h"
#include "pixwell/pixwell.h"

// A program binds each entry point by name to the public type; the definitions must have it.
static_assert(std::is_same_v<decltype(&img_create), pixwell::ImgCreateFn>);
static_assert(std::is_same_v<decltype(&img_add_page), pixwell::ImgAddPageFn>);
static_assert(std::is_same_v<decltype(&img_set_option), pixwell::ImgSetOptionFn>);
static_assert(std::is_same_v<decltype(&img_save), pixwell::ImgSaveFn>);
static_assert(std::is_same_v<decltype(&img_release), pixwell::ImgReleaseFn>);
