#pragma once

#include <cstdint>

// The image library's exported entry points (ordinals 1..5). Every one answers a positive number
// for success and 0 for failure.
#define PIXWELL_EXPORT __attribute__((visibility("default")))

extern "C" {
PIXWELL_EXPORT std::int32_t img_create(void);
PIXWELL_EXPORT std::int32_t img_add_page(std::int32_t job, const char* path);
PIXWELL_EXPORT std::int32_t img_set_option(
    std::int32_t job,
    std::int32_t id,
    const char* text,
    std::int32_t number,
    std::int32_t reserved);
PIXWELL_EXPORT std::int32_t img_save(std::int32_t job);
PIXWELL_EXPORT std::int32_t img_release(std::int32_t job);
}
