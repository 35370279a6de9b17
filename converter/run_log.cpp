#include "converter/run_log.h"

#include "converter/options.h"

namespace converter {

void
append_log_line(const std::string& text)
{
    run_log += text;
    run_log += "\r\n";
}

std::string
format_time_stamp(const platform::LocalTime&)
{
    return {};
}

std::string
default_log_name(const platform::LocalTime&)
{
    return {};
}

void
write_run_log()
{
    run_log.clear();
}

}  // namespace converter
