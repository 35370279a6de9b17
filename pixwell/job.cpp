#include "pixwell/pixwell.h"

extern "C" {

std::int32_t
img_create(void)
{
    return 0;
}

std::int32_t
img_add_page(std::int32_t, const char*)
{
    return 0;
}

std::int32_t
img_set_option(std::int32_t, std::int32_t, const char*, std::int32_t, std::int32_t)
{
    return 0;
}

std::int32_t
img_save(std::int32_t)
{
    return 0;
}

std::int32_t
img_release(std::int32_t)
{
    return 0;
}
}
