#pragma once

#include <cstdint>

// The image library's exported entry points (ordinals 1..5). Every one answers a positive number
// for success and 0 for failure.
//
// Threads: any entry point may run on any thread, at the same time as any other entry point on a
// different job, so that separate jobs (img_create through img_release) can run in parallel on a
// thread pool. The table of jobs is locked and its handles are never reused, so a call with a
// released or unknown handle answers 0 whatever the other threads do. A job's own settings and
// pages are not locked: the caller uses each job from one thread at a time (it may hand a job to
// another thread between calls, through its own synchronisation) and releases it only once no
// other call on it is under way. The reason a save failed is kept per thread, so each failed
// img_save reports its own reason.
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
