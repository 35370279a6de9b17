#pragma once

#include <string>

namespace pixwell {

// The reason a save failed, kept per thread until the job reports it in one line on standard
// error. The first reason noted wins: later ones are usually consequences of it.
//
// Being thread-local, the reason needs no lock, and jobs saving on different threads at once
// keep their reasons apart. Every codec reports on the saving thread into this note: libjpeg
// through error callbacks set on the job's own encoder, libdeflate and giflib through their
// answers, and libtiff through handlers given to each open (TIFFOpenOptions), never through the
// process-wide TIFFSetErrorHandler, which this library leaves alone.
void note_failure(const std::string& reason);
void clear_failure();
const std::string& failure_reason();

// The save failed only because the final name was taken and the job keeps what exists: the caller
// asked for that and chooses another name, so nothing is reported.
void note_name_taken(const std::string& reason);
bool failure_is_name_taken();

} // namespace pixwell
