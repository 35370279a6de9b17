// The module's own translation unit: the entry points come from the static core, kept whole by
// the linker through the references below.
#include "pixwell/pixwell.h"

namespace {
[[maybe_unused]] const void* const keep_entry_points[] = {
    reinterpret_cast<const void*>(&img_create),
    reinterpret_cast<const void*>(&img_add_page),
    reinterpret_cast<const void*>(&img_set_option),
    reinterpret_cast<const void*>(&img_save),
    reinterpret_cast<const void*>(&img_release),
};
}  // namespace
