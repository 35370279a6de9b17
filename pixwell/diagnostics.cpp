#include "pixwell/diagnostics.h"

namespace pixwell {

namespace {
thread_local std::string reason_text;
}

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
}

const std::string&
failure_reason()
{
    return reason_text;
}

} // namespace pixwell
