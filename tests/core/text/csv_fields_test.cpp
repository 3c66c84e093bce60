// The CSV dialect: records across quoted line breaks, quoted and plain
// fields, quoting for writing, and rows written with csv_quote read back.
#include "core/text/csv_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using texts = std::vector<std::string>;

texts all_records(const std::string& text)
{
    str rest = value_of(text);
    texts records;
    while (!rest.empty()) records.push_back(text_of(csv_read_line(rest, ',')));
    return records;
}

texts all_fields(const std::string& record, char separator)
{
    str rest = value_of(record);
    texts fields;
    while (!rest.empty()) fields.push_back(text_of(csv_read_field(rest, separator)));
    return fields;
}

TEST(csv_read_line, records_end_at_a_line_feed_outside_quotes)
{
    const struct {
        std::string text;
        texts records;
    } cases[] = {
        {"a,b\nc,d", {"a,b", "c,d"}},
        {"a,b\r\nc,d\r\n", {"a,b", "c,d"}},
        {"a\n\nb", {"a", "", "b"}},
        // A quoted field may hold line breaks; the record keeps them.
        {"\"x\ny\",1\nnext", {"\"x\ny\",1", "next"}},
        {"\"x\r\n\",1\r\nnext", {"\"x\r\n\",1", "next"}},
        // Doubled quotes, inside a field or as an empty field, change nothing.
        {"\"say \"\"hi\"\"\nstill\"\nnext", {"\"say \"\"hi\"\"\nstill\"", "next"}},
        {"\"\",a\nb", {"\"\",a", "b"}},
        // An unclosed quote runs to the end of the text.
        {"\"open\nrest\nmore", {"\"open\nrest\nmore"}},
        // CR and LF go from both ends of the record, nothing else does.
        {"\r\n x \r\n", {"", " x "}},
    };
    for (const auto& c : cases) EXPECT_EQ(all_records(c.text), c.records) << c.text;
}

// A quote opens a quoted field only where a field starts, so that the line
// reader and the field reader agree on every record: a stray quote inside a
// plain field neither swallows the rows after it nor changes its fields.
TEST(csv_read_line, a_quote_inside_a_plain_field_is_text)
{
    const struct {
        std::string text;
        char separator;
        std::vector<texts> records;
    } cases[] = {
        {"extensions;41;O\"Brien\nextensions;42;Lee\nextensions;43;Ng", ';',
         {{"extensions", "41", "O\"Brien"}, {"extensions", "42", "Lee"}, {"extensions", "43", "Ng"}}},
        // Two stray quotes on different rows do not pair up across them.
        {"a,b\"c\nd,e\"f\ng,h", ',', {{"a", "b\"c"}, {"d", "e\"f"}, {"g", "h"}}},
        // A quote at the end of a plain field, and one ending a record.
        {"x\",y\nz\"\nw", ',', {{"x\"", "y"}, {"z\""}, {"w"}}},
        // A quoted field after the separator still holds a line feed.
        {"1;\"two\nlines\";3\n4", ';', {{"1", "two\nlines", "3"}, {"4"}}},
        // Bytes after a closing quote up to the separator are dropped; a
        // quote among them opens nothing.
        {"\"a\"b\"c,d\ne", ',', {{"a", "d"}, {"e"}}},
        // A quote after blanks is inside a plain field.
        {" \"a,b\nc", ',', {{" \"a", "b"}, {"c"}}},
        // The separator decides where a field starts: with ";" the quote
        // after a comma is inside a plain field.
        {"a,\"b;c\nd", ';', {{"a,\"b", "c"}, {"d"}}},
        {"a,\"b;c\nd\"", ',', {{"a", "b;c\nd"}}},
        // TAB lists, as the dictionary file is.
        {"k\tsay \"hi\"\nk2\tv", '\t', {{"k", "say \"hi\""}, {"k2", "v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        str rest = value_of(c.text);
        std::vector<texts> records;
        while (!rest.empty()) {
            texts fields;
            for (const str& field : csv_read_fields(csv_read_line(rest, c.separator), c.separator))
                fields.push_back(text_of(field));
            records.push_back(fields);
        }
        EXPECT_EQ(records, c.records);
    }
}

TEST(csv_read_field, quoted_and_plain_fields)
{
    const struct {
        std::string record;
        char separator;
        texts fields;
    } cases[] = {
        {"a,b,c", ',', {"a", "b", "c"}},
        {",x", ',', {"", "x"}},
        {" a , b ", ',', {" a ", " b "}},
        {"a;b,c", ';', {"a", "b,c"}},
        {"\"x,y\",z", ',', {"x,y", "z"}},
        {"\"line\nbreak\";2", ';', {"line\nbreak", "2"}},
        {"\"\"", ',', {""}},
        {"\"\",z", ',', {"", "z"}},
        // Bytes between the closing quote and the separator are lost.
        {"\"a\"\"b\"junk\tnext", '\t', {"a\"b", "next"}},
        {"\"a\" b", ',', {"a"}},
        // A quote inside a plain field is just a byte.
        {"a\"b,c", ',', {"a\"b", "c"}},
        {"\"unterminated,x", ',', {"unterminated,x"}},
        {"\"ends in a doubled quote\"\"", ',', {"ends in a doubled quote\""}},
    };
    for (const auto& c : cases) EXPECT_EQ(all_fields(c.record, c.separator), c.fields) << c.record;
    str empty;
    EXPECT_TRUE(csv_read_field(empty, ',').empty());
}

// A record's fields at once: a separator at the end is followed by one more,
// empty, field.
TEST(csv_read_fields, a_trailing_separator_gives_a_last_empty_field)
{
    const struct {
        const char* record;
        char separator;
        texts fields;
    } cases[] = {
        {"a,b,", ',', {"a", "b", ""}},
        {"a,b", ',', {"a", "b"}},
        {",", ',', {"", ""}},
        {"x", ',', {"x"}},
        {"", ',', {}},
        {"\"q,\"\t", '\t', {"q,", ""}},
        {"\"q\"junk;", ';', {"q", ""}},
        {"a\t\t", '\t', {"a", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        texts fields;
        for (const str& field : csv_read_fields(value_of(c.record), c.separator)) fields.push_back(text_of(field));
        EXPECT_EQ(fields, c.fields);
    }
}

TEST(csv_quote, quotes_only_what_needs_it)
{
    const struct {
        std::string field;
        char separator;
        std::string written;
    } cases[] = {
        {"", ',', ""},
        {"plain text", ',', "plain text"},
        {"\"", ',', "\"\"\"\""},
        {"a,b", ',', "\"a,b\""},
        {"a,b", ';', "a,b"},
        {"a\tb", '\t', "\"a\tb\""},
        {"a\nb", ',', "\"a\nb\""},
        {"a\rb", ',', "\"a\rb\""},
        {"say \"hi\"", ';', "\"say \"\"hi\"\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(csv_quote(value_of(c.field), c.separator)), c.written) << c.field;
}

// What the exports write, the imports read back field for field.
TEST(csv_fields, rows_written_with_csv_quote_read_back)
{
    const std::vector<texts> rows = {
        {"1", "plain", "", "with,comma", "with;semicolon"},
        {"\"quoted\"", "multi\r\nline", "tab\there", "", "\n"},
        {"\xc3\xa9t\xc3\xa9", " blanks kept ", "\"", "a\"\"b", "last"},
        {"empty at the end", "", ""},
    };
    for (char separator : {',', ';', '\t'}) {
        std::string file;
        for (const auto& row : rows) {
            for (size_t i = 0; i < row.size(); i++) {
                if (i) file += separator;
                file += text_of(csv_quote(value_of(row[i]), separator));
            }
            file += "\r\n";
        }
        str rest = value_of(file);
        for (const auto& row : rows) {
            str record = csv_read_line(rest, separator);
            const str written = record;
            texts fields;
            for (size_t i = 0; i < row.size(); i++) fields.push_back(text_of(csv_read_field(record, separator)));
            EXPECT_EQ(fields, row) << "separator " << int(separator);
            EXPECT_TRUE(record.empty());
            texts all;
            for (const str& field : csv_read_fields(written, separator)) all.push_back(text_of(field));
            EXPECT_EQ(all, row) << "separator " << int(separator);
        }
        EXPECT_TRUE(rest.empty());
    }
}

// A field a spreadsheet would run as a formula is written behind an
// apostrophe, and the import of the same table takes it off again.
TEST(csv_sheet_field, formula_starts_are_marked_and_read_back)
{
    const struct {
        const char* field;
        const char* written;
    } cases[] = {
        {"=HYPERLINK(\"http://evil.example\")", "\"'=HYPERLINK(\"\"http://evil.example\"\")\""},
        {"+16175550140", "'+16175550140"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"=1;2", "\"'=1;2\""},
        {"Ann", "Ann"},
        {"", ""},
        {"a=b", "a=b"},
        {"'quoted", "'quoted"},
        {"'=1", "''=1"},
        {" =1", " =1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const str written = csv_sheet_field(value_of(c.field), ';');
        EXPECT_EQ(text_of(written), c.written);
        str record = written;
        EXPECT_EQ(text_of(csv_formula_unescape(csv_read_field(record, ';'))), c.field);
    }
    // Only an apostrophe before a formula's first byte is the mark.
    for (const char* kept : {"'", "'x", "''", "'s-Hertogenbosch"})
        EXPECT_EQ(text_of(csv_formula_unescape(value_of(kept))), kept);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
