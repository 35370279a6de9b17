/*
 * Builds the run's log in memory and writes it out once. Lines gather in run_log with CR LF
 * endings, and paths are escaped before they are added. write_run_log appends the whole text to
 * the chosen file and empties run_log. Time stamps and the default file name are formatted from a
 * local time the caller supplies.
 */
#include "converter/run_log.h"

#include <cstdio>

#include "converter/options.h"
#include "converter/text_utils.h"
#include "platform/files.h"
#include "platform/program_path.h"

namespace converter {

void
append_log_line(const std::string& text)
{
    run_log += text;
    run_log += "\r\n";
}

std::string
escape_log_text(const std::string& text)
{
    static const char hex_digits[] = "0123456789ABCDEF";
    std::string escaped;
    // Reserved at the input size, since escapes can only make the text longer.
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            default:
                // For example, byte 0x1B gives high nibble 1 and low nibble B, so it is written as
                // \x1B.
                if (byte < 0x20 || byte == 0x7F) {
                    escaped += "\\x";
                    escaped += hex_digits[byte >> 4];
                    escaped += hex_digits[byte & 0x0F];
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

std::string
format_time_stamp(const platform::LocalTime& time)
{
    // 96 bytes hold six ints of at most eleven characters each plus five separators and the
    // terminator, so the text is never cut.
    char text[96];
    std::snprintf(
        text,
        sizeof text,
        "%d/%02d/%02d %d:%02d:%02d",
        time.year,
        time.month,
        time.day,
        time.hour,
        time.minute,
        time.second);
    return text;
}

std::string
default_log_name(const platform::LocalTime& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d_%02d_%02d.log", time.year, time.month, time.day);
    return text;
}

void
write_run_log()
{
    std::string path = options.log_path;
    if (!path.empty()) {
        // The folders named on a given path are made first, so that the file can be created inside
        // them.
        make_path_folders(path);
    } else {
        // Dated when written, so a run that passes midnight goes to the later day's file.
        path = platform::program_folder() + default_log_name(platform::local_time());
    }
    // A log that cannot be opened or written is passed over: its text is lost.
    platform::append_to_file(path, run_log);
    run_log.clear();
}

} // namespace converter
