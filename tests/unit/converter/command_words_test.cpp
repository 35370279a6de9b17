#include "converter/command_words.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct WordCase {
    std::string buffer; // on entry
    int answer;
    std::string after; // the buffer afterwards
};

template <std::size_t N>
void
check_word_cases(const WordCase (&cases)[N], int (*operation)(std::string&))
{
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.buffer + "\"");
        std::string buffer = c.buffer;
        EXPECT_EQ(operation(buffer), c.answer);
        EXPECT_EQ(buffer, c.after);
    }
}

TEST(NextOptionToken, AnswersForOptionWordsAndDropsOneOtherWord)
{
    const WordCase cases[] = {
        {"", 0, ""},
        {"-", 0, ""}, // a lone dash at the end yields no option word
        {"-v", 1, "-v"},
        {"-v -w", 1, "-v -w"},
        {"- -v", 1, "- -v"}, // a lone dash between words: its letter is the space
        {"--x", 1, "--x"},
        {"a.xps    -v", 0, "-v"},
        {"a.xps b.xps -v", 0, "b.xps -v"}, // one word per call
        {"word", 0, ""},
        {"\" -v", 0, "-v"},   // a closing double quote left by a quoted value
        {"\"-v -w", 0, "-w"}, // an option glued after the closing quote is lost
        {"\ta -v", 0, "-v"},  // a tab is an ordinary character
    };
    check_word_cases(cases, converter::next_option_token);
}

TEST(TakeFlagOption, CountsOnlyALetterThatStandsAlone)
{
    const WordCase cases[] = {
        {"v", 1, ""},
        {"v   -w", 1, "-w"},
        {"v 1", 1, "1"},
        {"v1 -w", 0, "-w"},
        {"v1", 0, ""},
        {"v\t-w", 0, ""}, // a tab joins the two flags into one word
        {"v\t-w -x", 0, "-x"},
        {"vw", 0, ""},
    };
    check_word_cases(cases, converter::take_flag_option);
}

TEST(TakeOptionValue, WordsQuotesDashesAndRefusals)
{
    const struct {
        std::string buffer;
        int answer;
        std::string after;
        std::string value; // "<kept>" when the value must be left as the caller put it
    } cases[] = {
        {"i   a.xps    -v", 1, "-v", "a.xps"},
        {"i a.xps", 1, "", "a.xps"},
        {"x\t300", 0, "", "<kept>"}, // a tab glues the digits to the letter
        {"x\t300 -v", 0, "-v", "<kept>"},
        {"x300 -v", 0, "-v", "<kept>"},
        {"x", 0, "", "<kept>"},      // the letter ends the command line
        {"o -v", 0, "-v", "<kept>"}, // the dash word is read next as an option
        {"o -", 0, "-", "<kept>"},
        {"o \"my docs\" -v", 1, "\" -v", "my docs"},
        {"o \"out dir\\\" -v", 1, "\" -v", "out dir\\"}, // no escape character
        {"o \"a b\"-v -w", 1, "\"-v -w", "a b"},
        {"o \"\" -v", 0, "\" -v", "<kept>"},
        {"o \"", 0, "", "<kept>"},
        {"o \"a -v -w", 1, "", "a -v -w"}, // an unclosed quote runs to the end
        {"o \"-v\" -w", 0, "-v\" -w", "<kept>"},
        {"o \" -v\"", 1, "\"", " -v"},
        {"o \"   \" x", 1, "\" x", "   "},
        {"o a\"b c", 1, "c", "a\"b"}, // a quote inside an unquoted value is ordinary
        {"o\"a b\" -v", 0, "b\" -v", "<kept>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.buffer + "\"");
        std::string buffer = c.buffer;
        std::string value = "<kept>";
        EXPECT_EQ(converter::take_option_value(buffer, value), c.answer);
        EXPECT_EQ(buffer, c.after);
        EXPECT_EQ(value, c.value);
    }
}

TEST(TakeOptionValue, LongValuesAreTakenWhole)
{
    for (const std::size_t length : {std::size_t{255}, std::size_t{1500}}) {
        const std::string path(length, 'p');
        for (const bool quoted : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (quoted ? " quoted" : ""));
            std::string buffer = quoted ? "o \"" + path + "\" -v" : "o " + path + " -v";
            std::string value;
            EXPECT_EQ(converter::take_option_value(buffer, value), 1);
            EXPECT_EQ(value, path);
            EXPECT_EQ(buffer, quoted ? "\" -v" : "-v");
        }
    }
}

} // namespace
