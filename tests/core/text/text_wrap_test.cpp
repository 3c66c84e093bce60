// Breaking e-mail text into lines and folding calendar lines.
#include "core/string/core_log.h"
#include "core/text/text_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/file_helpers.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> logged;

bool any_enabled(int, int)
{
    return true;
}

void keep_line(int category, int level, int, const str& text, const str&)
{
    EXPECT_EQ(category, 0);
    EXPECT_EQ(level, 9);
    logged.emplace_back(text.get_chars(), size_t(text.length()));
}

// The output lines; every one must end in CR LF.
std::vector<std::string> lines_of(const str& wrapped)
{
    std::string text = text_of(wrapped);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "last line without CR LF";
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Words of the given lengths, separated by single blanks.
std::string words(std::initializer_list<int> lengths)
{
    std::string text;
    char letter = 'a';
    for (int n : lengths) {
        if (!text.empty()) text += ' ';
        text += std::string(size_t(n), letter++);
    }
    return text;
}

class wrap_text_log : public ::testing::Test {
protected:
    void SetUp() override
    {
        logged.clear();
        core_log.enabled = any_enabled;
        core_log.add = keep_line;
    }
    void TearDown() override { core_log = core_log_hooks{}; }
};

TEST_F(wrap_text_log, a_full_line_stays_and_one_more_character_breaks_it)
{
    const std::string full = words({35, 36});  // 72 characters
    ASSERT_EQ(full.size(), 72u);
    EXPECT_EQ(lines_of(wrap_text(full.c_str(), 72)), std::vector<std::string>{full});

    const std::string over = words({30, 30, 11});  // 73 characters
    ASSERT_EQ(over.size(), 73u);
    EXPECT_EQ(lines_of(wrap_text(over.c_str(), 72)),
              (std::vector<std::string>{words({30, 30}), std::string(11, 'c')}));

    // A blank exactly at the room is a break point.
    const std::string edge = words({72, 3});
    EXPECT_EQ(lines_of(wrap_text(str(edge.c_str()), 72)), (std::vector<std::string>{std::string(72, 'a'), "bbb"}));
    EXPECT_TRUE(logged.empty());
}

TEST_F(wrap_text_log, indents_and_bullets_are_kept)
{
    const std::string bullet = "  - " + words({20, 20, 20, 20});
    auto lines = lines_of(wrap_text(bullet.c_str(), 50));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  - " + words({20, 20}));
    EXPECT_EQ(lines[1], "    " + std::string(20, 'c') + " " + std::string(20, 'd'));

    const std::string o_bullet = " o " + words({30, 30});
    lines = lines_of(wrap_text(o_bullet.c_str(), 40));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "   " + std::string(30, 'b'));

    // Not a bullet: the continuation keeps the plain indent.
    const std::string dash_word = "  -x " + words({30, 30});
    lines = lines_of(wrap_text(dash_word.c_str(), 40));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  " + std::string(30, 'b'));
}

TEST_F(wrap_text_log, every_input_line_ends_with_crlf)
{
    EXPECT_EQ(wrap_text("a\rb\nc\r\nd\n\re", 72), "a\r\nb\r\nc\r\nd\r\ne\r\n");
    EXPECT_EQ(wrap_text("a\n\nb", 72), "a\r\n\r\nb\r\n");
    EXPECT_EQ(wrap_text("   \nx", 72), "\r\nx\r\n");
    EXPECT_EQ(wrap_text("", 72), "");
}

TEST_F(wrap_text_log, a_word_longer_than_the_room_stands_alone_and_is_logged)
{
    const std::string word(100, 'w');
    const std::string text = "ab " + word + " cd";
    auto lines = lines_of(wrap_text(text.c_str(), 72));
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", word, "cd"}));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "Warning: Line break for " + word + " cd was not possible");
}

TEST_F(wrap_text_log, indent_wider_than_the_line_still_uses_up_the_text)
{
    const std::string text = std::string(12, ' ') + "one two";
    EXPECT_EQ(lines_of(wrap_text(text.c_str(), 10)),
              (std::vector<std::string>{std::string(12, ' ') + "one", std::string(12, ' ') + "two"}));
}

TEST_F(wrap_text_log, no_line_is_longer_than_the_width_unless_one_word_is)
{
    std::string text;
    for (int i = 0; i < 200; i++) text += std::string(size_t(1 + (i * 7) % 13), char('a' + i % 26)) + " ";
    text += "\n   - " + text;
    for (int width : {20, 40, 72}) {
        std::string joined;
        for (const std::string& line : lines_of(wrap_text(text.c_str(), width))) {
            EXPECT_LE(line.size(), size_t(width)) << line;
            joined += line.substr(line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                                     : line.find_first_not_of(' '));
            joined += ' ';
        }
        // Nothing is lost or reordered: the words come out as they went in.
        std::string expected_words;
        for (char c : text) {
            if (c == '\n') continue;
            if (c == ' ' && (expected_words.empty() || expected_words.back() == ' ')) continue;
            expected_words += c;
        }
        std::string normalised;
        for (char c : joined) {
            if (c == ' ' && (normalised.empty() || normalised.back() == ' ')) continue;
            normalised += c;
        }
        EXPECT_EQ(normalised, expected_words) << width;
    }
    EXPECT_TRUE(logged.empty());
}

// Removing every CR LF blank of a folded text gives the text back.
std::string unfold(const str& folded)
{
    std::string text = text_of(folded);
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 3, "\r\n ") == 0) {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

TEST(wrap_lines, folds_before_blanks_and_unfolds_to_the_text)
{
    const std::string short_text = words({29, 29});  // 59 characters
    EXPECT_EQ(text_of(wrap_lines(short_text.c_str(), 60)), short_text);

    const std::string long_text = words({40, 39, 39});  // 120 characters
    const str folded = wrap_lines(long_text.c_str(), 60);
    const std::string expected = std::string(40, 'a') + "\r\n" + "  " + std::string(39, 'b') + "\r\n" + "  " +
                                 std::string(39, 'c');
    EXPECT_EQ(text_of(folded), expected);
    EXPECT_EQ(unfold(folded), long_text);

    // Exactly the width is folded once more.
    const std::string exact = words({50, 9});
    ASSERT_EQ(exact.size(), 60u);
    EXPECT_EQ(text_of(wrap_lines(exact.c_str(), 60)), std::string(50, 'a') + "\r\n  " + std::string(9, 'b'));
    EXPECT_EQ(text_of(wrap_lines("", 60)), "");
}

TEST(wrap_lines, text_without_blanks_is_cut_at_the_width)
{
    std::string text;
    for (int i = 0; i < 130; i++) text += char('a' + i % 26);
    const str folded = wrap_lines(text.c_str(), 60);
    const std::string out = text_of(folded);
    EXPECT_EQ(out.substr(0, 62), text.substr(0, 60) + "\r\n");
    // Unfolding must not put a blank into the middle of the word.
    EXPECT_EQ(unfold(folded), text);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find("\r\n", start);
        if (end == std::string::npos) end = out.size();
        EXPECT_LE(end - start, 60u);
        start = end + 2;
    }
    // A width too small to shorten anything still ends.
    EXPECT_EQ(unfold(wrap_lines("abcdef", 1)), "abcdef");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
