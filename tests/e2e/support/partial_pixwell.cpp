// A stand-in image library that lacks its last entry point, to show that start-up refuses it.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT std::int32_t
img_create(void)
{
    return 1;
}

EXPORT std::int32_t
img_add_page(std::int32_t, const char*)
{
    return 1;
}

EXPORT std::int32_t
img_set_option(std::int32_t, std::int32_t, const char*, std::int32_t, std::int32_t)
{
    return 1;
}

EXPORT std::int32_t
img_save(std::int32_t)
{
    return 1;
}
