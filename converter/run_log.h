#pragma once

#include <string>

#include "platform/clock.h"

namespace converter {

// Appends one line (its text followed by CR LF) to run_log. The text goes in as it stands: a path
// in it is first passed through escape_log_text.
void append_log_line(const std::string& text);

// A path as the log records it, so that it stays on its one line and reads back unambiguously:
// newline, carriage return and tab as \n, \r and \t, the other bytes below 0x20 and 0x7F as \xNN
// (two upper-case hex digits), and a backslash as \\. Every other byte, UTF-8 included, is kept.
std::string escape_log_text(const std::string& text);

// "%d/%02d/%02d %d:%02d:%02d" of a local time.
std::string format_time_stamp(const platform::LocalTime& time);

// "%d_%02d_%02d.log" of a local date.
std::string default_log_name(const platform::LocalTime& time);

// Appends run_log to the log file in one write and empties run_log, whatever happened.
void write_run_log();

} // namespace converter
