#pragma once

#include <cstddef>

namespace pixwell {

// How many jobs exist now (created and not yet released).
std::size_t live_jobs();

} // namespace pixwell
