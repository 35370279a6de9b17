/*
 * Keeps one failure reason per thread. The first note sticks until clear_failure. note_name_taken
 * marks the failure as a taken name only when it is the first note.
 */
#include "pixwell/diagnostics.h"

namespace pixwell {

namespace {
thread_local std::string reason_text;
thread_local bool name_taken = false;
} // namespace

void
note_failure(const std::string& reason)
{
    if (reason_text.empty()) {
        reason_text = reason;
    }
}

void
clear_failure()
{
    reason_text.clear();
    name_taken = false;
}

void
note_name_taken(const std::string& reason)
{
    if (reason_text.empty()) {
        reason_text = reason;
        name_taken = true;
    }
}

bool
failure_is_name_taken()
{
    return name_taken;
}

const std::string&
failure_reason()
{
    return reason_text;
}

} // namespace pixwell
