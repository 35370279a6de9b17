#pragma once

#include <string>

namespace pixwell {

// The reason a save failed, kept per thread until the job reports it in one line on standard
// error. The first reason noted wins: later ones are usually consequences of it.
void note_failure(const std::string& reason);
void clear_failure();
const std::string& failure_reason();

} // namespace pixwell
