/*
 * Tests the run log: time stamps, the dated default log names, the escaping of logged paths, and
 * write_run_log. write_run_log appends the lines gathered in converter::run_log to the file named
 * by options.log_path, or to a dated file in the program folder when no path is set, each line
 * ending in CR LF, and then empties the buffer. log_run appends one run's lines in the order the
 * program writes them. The write cases check that missing folders are made, symlinks are followed
 * and earlier bytes kept. They also check that a folder, a FIFO or a device is not written, with
 * the buffer emptied in each case.
 */
#include "converter/run_log.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/options.h"
#include "platform/files.h"
#include "platform/program_path.h"
#include "tests/unit/converter/fresh_state.h"

namespace fs = std::filesystem;

namespace {

// Reads a whole file as raw bytes; a missing file gives an empty string.
std::string
read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void
write_bytes(const std::string& path, const std::string& bytes)
{
    // Replaces the file's contents with exactly these bytes, in binary so nothing is translated.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RunLog : public testing::Test {
protected:
    void
    SetUp() override
    {
        reset_run_state();
    }

    // One run's lines, as the batch and the document conversion append them.
    static void
    log_run(const platform::LocalTime& stamp, const std::string& document)
    {
        converter::append_log_line(converter::format_time_stamp(stamp));
        converter::append_log_line("Input=" + document);
        converter::append_log_line("Output=/out/");
        converter::append_log_line("Status=Succeed");
    }

    TempDir dir_;
};

TEST_F(RunLog, StampsAndDefaultNames)
{
    // The hour has no leading zero while the other fields have two digits, and a five-digit year
    // is written in full, both in the stamp and in the file name.
    const struct {
        platform::LocalTime time;
        const char* stamp;
        const char* name;
    } cases[] = {
        {{2021, 3, 3, 9, 5, 7}, "2021/03/03 9:05:07", "2021_03_03.log"},
        {{2021, 11, 5, 0, 0, 0}, "2021/11/05 0:00:00", "2021_11_05.log"},
        {{1999, 12, 31, 23, 59, 59}, "1999/12/31 23:59:59", "1999_12_31.log"},
        {{10000, 1, 1, 10, 10, 10}, "10000/01/01 10:10:10", "10000_01_01.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(converter::format_time_stamp(c.time), c.stamp);
        EXPECT_EQ(converter::default_log_name(c.time), c.name);
    }
}

TEST_F(RunLog, LoggedPathsKeepToOneLineAndReadBackUnambiguously)
{
    using namespace std::string_literals;
    // Control bytes are escaped so that no path can start a new log line: newline, carriage return
    // and tab as \n, \r and \t, the others as \x plus two upper-case hex digits.
    const struct {
        std::string text;
        const char* escaped;
    } cases[] = {
        {"", ""},
        {"/docs/100% plain ~name.xps", "/docs/100% plain ~name.xps"},
        {"a\nStatus=Succeed", "a\\nStatus=Succeed"},
        {"a\r\nInput=/x.xps", "a\\r\\nInput=/x.xps"},
        {"tab\there", "tab\\there"},
        // A backslash is an ordinary name character, doubled so that it never reads as an escape.
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {"\\\n", "\\\\\\n"},
        {"nul\0byte"s, "nul\\x00byte"},
        {"\x01\x1b\x1f\x7f", "\\x01\\x1B\\x1F\\x7F"},
        {"\x0b\x0c\x08\x07", "\\x0B\\x0C\\x08\\x07"},
        // Space and bytes from 0x80 up (UTF-8 and any other) are kept.
        {" caf\xc3\xa9 \xe2\x82\xac \x80\xff", " caf\xc3\xa9 \xe2\x82\xac \x80\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(converter::escape_log_text(c.text), c.escaped);
    }
}

TEST_F(RunLog, RunTextAppendedByteForByteAfterEarlierBytes)
{
    const std::string log = dir_ / "run.log";
    // The earlier bytes lack a final line break, which shows that the run is appended right after
    // them with nothing inserted.
    write_bytes(log, "earlier\nbytes");
    converter::options.log_path = log;
    // A percent sign in a path is written as it stands.
    log_run({2021, 3, 3, 9, 5, 7}, "/docs/100%d %s.xps");
    converter::append_log_line("Input=/docs/b.xps");
    converter::append_log_line("Output=/out/");
    converter::append_log_line("Status=Failed");
    // Once written, the buffer must be empty so that the next write does not log these lines
    // again.
    converter::write_run_log();
    EXPECT_EQ(
        read_bytes(log),
        "earlier\nbytes"
        "2021/03/03 9:05:07\r\n"
        "Input=/docs/100%d %s.xps\r\n"
        "Output=/out/\r\n"
        "Status=Succeed\r\n"
        "Input=/docs/b.xps\r\n"
        "Output=/out/\r\n"
        "Status=Failed\r\n");
    EXPECT_TRUE(converter::run_log.empty());

    // A second run follows the first directly.
    log_run({2021, 3, 3, 10, 0, 0}, "/docs/c.xps");
    converter::write_run_log();
    const std::string text = read_bytes(log);
    EXPECT_NE(
        text.find("Status=Failed\r\n2021/03/03 10:00:00\r\nInput=/docs/c.xps\r\n"),
        std::string::npos);
    // 16 is the length of Status=Succeed plus CR LF, so the file ends with the second run's last
    // line.
    EXPECT_EQ(text.substr(text.size() - 16), "Status=Succeed\r\n");
}

TEST_F(RunLog, MissingFoldersOfTheLogPathAreCreated)
{
    std::string start;
    ASSERT_TRUE(platform::current_directory(start));
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    converter::options.log_path = "logs/run.log"; // relative: against the current directory
    log_run({2021, 3, 3, 9, 5, 7}, "/a.xps");
    converter::write_run_log();
    ASSERT_EQ(::chdir(start.c_str()), 0);
    // The first 20 bytes are the stamp line: 18 characters and CR LF.
    EXPECT_EQ(read_bytes(dir_ / "logs/run.log").substr(0, 20), "2021/03/03 9:05:07\r\n");

    // An absolute path two missing levels deep is made the same way.
    converter::options.log_path = dir_ / "deep/er/run.log";
    log_run({2021, 3, 3, 9, 5, 7}, "/a.xps");
    converter::write_run_log();
    EXPECT_EQ(read_bytes(dir_ / "deep/er/run.log").substr(0, 20), "2021/03/03 9:05:07\r\n");
}

TEST_F(RunLog, UnopenableLogLosesTheTextAndEmptiesIt)
{
    write_bytes(dir_ / "plain", "p");
    fs::create_directories(dir_ / "folder");
    // None of these paths can be opened as a file; the run's text is then dropped instead of being
    // kept for the next write.
    const struct {
        const char* label;
        std::string log_path;
    } cases[] = {
        {"path ends in a separator", dir_ / "made/"},
        {"path names a folder", dir_ / "folder"},
        {"folder on the path is a file", dir_ / "plain/run.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        converter::options.log_path = c.log_path;
        log_run({2021, 3, 3, 9, 5, 7}, "/a.xps");
        converter::write_run_log();
        EXPECT_TRUE(converter::run_log.empty());
    }
    // The folder a path ending in a separator names is made, but nothing is written in it.
    EXPECT_TRUE(fs::is_directory(dir_ / "made"));
    EXPECT_TRUE(fs::is_empty(dir_ / "made"));
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    // The file standing where a folder was needed keeps its content.
    EXPECT_EQ(read_bytes(dir_ / "plain"), "p");
}

TEST_F(RunLog, SymlinkToARegularFileIsFollowed)
{
    write_bytes(dir_ / "target.log", "earlier\r\n");
    ASSERT_EQ(::symlink((dir_ / "target.log").c_str(), (dir_ / "link.log").c_str()), 0);
    converter::options.log_path = dir_ / "link.log";
    log_run({2021, 3, 3, 9, 5, 7}, "/a.xps");
    // The text is copied before writing, since the write empties the buffer.
    const std::string text = converter::run_log;
    converter::write_run_log();
    EXPECT_EQ(read_bytes(dir_ / "target.log"), "earlier\r\n" + text);
}

// Reads what a non-blocking descriptor holds now, without waiting.
std::string
pending_bytes(int fd)
{
    std::string bytes;
    char buffer[256];
    ssize_t got;
    // A non-blocking read with nothing pending returns -1 instead of waiting, which ends the loop
    // just as end of file does.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

TEST_F(RunLog, NamedPipeIsPassedOverWithOrWithoutAReader)
{
    const std::string fifo = dir_ / "pipe.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    converter::options.log_path = fifo;

    // With a reader the pipe would open; it gets nothing all the same.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    log_run({2021, 3, 3, 9, 5, 7}, "/a.xps");
    converter::write_run_log();
    EXPECT_TRUE(converter::run_log.empty());
    EXPECT_EQ(pending_bytes(reader), "");
    ::close(reader);

    // Without a reader the run does not wait for one.
    log_run({2021, 3, 3, 9, 5, 7}, "/a.xps");
    // A blocking open for writing would wait here for a reader; the call returning shows the run
    // goes on.
    converter::write_run_log();
    EXPECT_TRUE(converter::run_log.empty());
}

TEST_F(RunLog, DeviceIsNotWritten)
{
    // A pseudo terminal shows what reaches the device: its other side reads it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo terminal";
    }
    const char* terminal = ::ptsname(master);
    ASSERT_NE(terminal, nullptr);
    // The side written is kept open, so that what it got stays readable on the master side.
    const int keep = ::open(terminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    // The master is made non-blocking so that pending_bytes returns at once when nothing reached
    // the terminal.
    ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
    converter::options.log_path = terminal;
    log_run({2021, 3, 3, 9, 5, 7}, "/a.xps");
    converter::write_run_log();
    EXPECT_TRUE(converter::run_log.empty());
    EXPECT_EQ(pending_bytes(master), "");
    ::close(keep);
    ::close(master);

    // /dev/null is a device too, and the buffer is emptied there as well.
    converter::options.log_path = "/dev/null";
    log_run({2021, 3, 3, 9, 5, 7}, "/a.xps");
    converter::write_run_log();
    EXPECT_TRUE(converter::run_log.empty());
}

TEST_F(RunLog, DefaultLogIsDatedInTheProgramFolder)
{
    // The name comes from the time before the write; the test is skipped if the day changes, since
    // the file written would then bear another name.
    const platform::LocalTime before = platform::local_time();
    log_run({2021, 3, 3, 9, 5, 7}, "/default.xps");
    const std::string text = converter::run_log;
    // The file may already hold other runs: only its new end is looked at, and it is put back.
    const std::string log = platform::program_folder() + converter::default_log_name(before);
    const bool existed = fs::exists(log);
    const std::string earlier = read_bytes(log);
    converter::write_run_log();
    const platform::LocalTime after = platform::local_time();
    if (after.day != before.day) {
        GTEST_SKIP() << "the date changed during the test";
    }
    EXPECT_EQ(read_bytes(log), earlier + text);
    EXPECT_TRUE(converter::run_log.empty());
    // The log file is put back as it was, so that repeated runs and other tests find the program
    // folder unchanged.
    if (existed) {
        write_bytes(log, earlier);
    } else {
        fs::remove(log);
    }
}

} // namespace
