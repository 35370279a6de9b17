#pragma once

#include <string>

#include "platform/clock.h"

namespace converter {

// Appends one line (its text followed by CR LF) to run_log.
void append_log_line(const std::string& text);

// "%d/%02d/%02d %d:%02d:%02d" of a local time.
std::string format_time_stamp(const platform::LocalTime& time);

// "%d_%02d_%02d.log" of a local date.
std::string default_log_name(const platform::LocalTime& time);

// Appends run_log to the log file in one write and empties run_log, whatever happened.
void write_run_log();

} // namespace converter
