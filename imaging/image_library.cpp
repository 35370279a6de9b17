/*
 * Loads the image library from the program's folder and binds its five entry points by ordinal
 * into global pointers. Those pointers stay null until load_image_library succeeds. On any failure
 * it shows a message and releases everything, so no partial binding remains. release_image_library
 * closes the module and nulls every pointer, and image_library_loaded reports only whether the
 * module is held.
 */
#include "imaging/image_library.h"

#include "platform/dynamic_library.h"
#include "platform/message.h"
#include "platform/program_path.h"

namespace imaging {

// These are null until bound. A test may assign its own functions to them directly.
ImgCreateFn img_create = nullptr;
ImgAddPageFn img_add_page = nullptr;
ImgSetOptionFn img_set_option = nullptr;
ImgSaveFn img_save = nullptr;
ImgReleaseFn img_release = nullptr;

namespace {

void* library = nullptr;

void
clear_entry_points()
{
    img_create = nullptr;
    img_add_page = nullptr;
    img_set_option = nullptr;
    img_save = nullptr;
    img_release = nullptr;
}

// Binds one ordinal into its pointer; false when the library does not export it.
template <typename Fn>
bool
bind_ordinal(int ordinal, Fn& entry)
{
    void* symbol = platform::lookup_library_ordinal(library, ordinal);
    // The pointer is assigned even when the lookup fails, so a missing ordinal leaves it null.
    entry = reinterpret_cast<Fn>(symbol);
    return symbol != nullptr;
}

} // namespace

int
load_image_library()
{
    // Only the program's own folder is searched, so no library can be planted elsewhere.
    library = platform::open_library(platform::program_folder() + image_library_file);
    // Binding stops at the first missing ordinal. The pointers bound before it are cleared by the
    // release below.
    const bool bound = library != nullptr && bind_ordinal(1, img_create) &&
        bind_ordinal(2, img_add_page) && bind_ordinal(3, img_set_option) &&
        bind_ordinal(4, img_save) && bind_ordinal(5, img_release);
    if (bound) {
        return 1;
    }
    platform::show_message(
        "Error",
        std::string("Can't find dynamic library: ") + image_library_file + ",please reinstall!");
    // This also runs when opening failed. It then only clears the pointers.
    release_image_library();
    return 0;
}

void
release_image_library()
{
    if (library != nullptr) {
        platform::close_library(library);
        library = nullptr;
    }
    clear_entry_points();
}

int
image_library_loaded()
{
    // Only the module is checked, so pointers a test bound without loading the library count as
    // not loaded.
    return library != nullptr ? 1 : 0;
}

} // namespace imaging
