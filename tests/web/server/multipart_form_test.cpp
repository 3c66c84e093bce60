// Multipart form bodies into request parameters: fields, gathered "[]"
// names, uploads kept byte for byte, the preamble, bodies cut at every byte,
// and the log lines, which never hold a value.
#include "web/server/multipart_form.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"
#include "web/server/connection.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using parameters = std::map<std::string, std::string>;

const std::string boundary = "----b0undary";

parameters args_of(const http_request& request)
{
    parameters result;
    for (const auto& [name, value] : request.args) result[text_of(name)] = text_of(value);
    return result;
}

// Bytes a naive parser loses: every byte value, CR LF pairs, a blank line,
// text that starts like a delimiter, a blank in front and a TAB at the end.
std::string awkward_file()
{
    std::string bytes = " \r\n\r\n--" + boundary.substr(0, 6) + "\r\n--\r\n";
    for (int b = 0; b < 256; b++) bytes += char(b);
    bytes += std::string("\0\0\r\n\t", 5);
    return bytes;
}

std::string field_part(const std::string& name, const std::string& value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

std::string file_part(const std::string& name, const std::string& file_name, const std::string& content)
{
    return "--" + boundary + "\r\ncontent-disposition: form-data; name=\"" + name + "\"; filename=\"" + file_name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

std::string closing()
{
    return "--" + boundary + "--\r\n";
}

class multipart_form : public ::testing::Test {
protected:
    bool parse(const std::string& body, const std::string& with_boundary = boundary) REQUIRES(ctrl_run_mutex)
    {
        return parse_multipart_form(request, value_of(body), value_of(with_boundary));
    }

    http_request request;
};

TEST_F(multipart_form, fields_and_files_become_parameters)
{
    mutex_guard control(ctrl_run_mutex);
    request.args[str("page")] = str("from the query");
    request.args[str("keep")] = str("1");
    const std::string body = "This preamble is no part.\r\n" + field_part("page", "accounts") +
                             field_part("Account Name", "  Ann Smith\t") + field_part("tags[]", "red") +
                             field_part("tags[]", "blue") + file_part("upload", "x.bin", awkward_file()) +
                             field_part("empty", "") + closing() + "epilogue";
    ASSERT_TRUE(parse(body));
    const parameters expected = {
        {"keep", "1"},
        // A part replaces the query parameter of its name.
        {"page", "accounts"},
        // Names keep their case; field values lose outer blanks and TABs.
        {"Account Name", "Ann Smith"},
        {"tags", " red blue"},
        {"upload", awkward_file()},
        {"empty", ""},
    };
    EXPECT_EQ(args_of(request), expected);
}

TEST_F(multipart_form, a_body_without_its_closing_delimiter_stores_nothing)
{
    mutex_guard control(ctrl_run_mutex);
    system_log_capture log({log_category::WEBSERVER});
    request.args[str("q")] = str("1");
    const std::string cases[] = {
        // The last part's delimiter is there, its closing "--" is not.
        field_part("a", "1") + "--" + boundary + "\r\n",
        field_part("a", "1"),
        "",
        // Another boundary's closing delimiter.
        field_part("a", "1") + "--other--\r\n",
    };
    for (const auto& body : cases) {
        EXPECT_FALSE(parse(body)) << body;
        EXPECT_EQ(args_of(request), (parameters{{"q", "1"}}));
    }
    // The log writes a repeated line once and counts the repeats.
    EXPECT_EQ(log.level_of("multipart/form-data: Could not find end " + boundary + " in body"), 3);
}

TEST_F(multipart_form, a_boundary_has_one_to_seventy_bytes)
{
    mutex_guard control(ctrl_run_mutex);
    system_log_capture log({log_category::WEBSERVER});
    for (const size_t length : {size_t(1), size_t(70)}) {
        const std::string b(length, '=');
        request.args.clear();
        EXPECT_TRUE(parse("--" + b + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" + b + "--", b));
        EXPECT_EQ(args_of(request), (parameters{{"a", "1"}})) << length;
    }
    for (const size_t length : {size_t(0), size_t(71)}) {
        const std::string b(length, '=');
        request.args.clear();
        EXPECT_FALSE(parse("--" + b + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" + b + "--", b));
        EXPECT_TRUE(request.args.empty());
        EXPECT_EQ(log.level_of("multipart/form-data: boundary of " + std::to_string(length) + " bytes refused"), 3);
    }
}

// The router hands over whatever body arrived; cut short anywhere, it must
// either be refused whole or, once the closing delimiter is in, read whole.
TEST_F(multipart_form, a_body_cut_at_every_byte)
{
    mutex_guard control(ctrl_run_mutex);
    const std::string body =
        field_part("a", "1") + file_part("f", "f.bin", awkward_file()) + field_part("b[]", "2") + closing();
    ASSERT_TRUE(parse(body));
    const parameters whole = args_of(request);
    ASSERT_EQ(whole.size(), 3u);
    const size_t complete = body.size() - 2;  // after "--", before the last CR LF
    for (size_t cut = 0; cut <= body.size(); cut++) {
        request.args.clear();
        const bool read = parse(body.substr(0, cut));
        ASSERT_EQ(read, cut >= complete) << cut;
        ASSERT_EQ(args_of(request), read ? whole : parameters{}) << cut;
    }
}

TEST_F(multipart_form, odd_parts)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        std::string body;
        parameters expected;
    } cases[] = {
        // Delimiters alone, no opening one: no parts.
        {"\r\n--" + boundary + "--", {}},
        {"no delimiter here\r\n--" + boundary + "--", {}},
        // A part without the blank line after its headers is stored empty
        // under the empty name; so is a part without a name.
        {"--" + boundary + "\r\nContent-Disposition: form-data; name=\"x\"\r\n--" + boundary + "--", {{"", ""}}},
        {"--" + boundary + "\r\nContent-Type: text/plain\r\n\r\nv\r\n--" + boundary + "--", {{"", "v"}}},
        // The later of two parts of one name wins; an unquoted name is read.
        {field_part("a", "1") + "--" + boundary + "\r\nContent-Disposition: form-data; NAME=a\r\n\r\n2\r\n" +
             closing(),
         {{"a", "2"}}},
        // A file input left empty still names a file: its content is kept.
        {file_part("f", "", " \t") + closing(), {{"f", " \t"}}},
        // "filename" is no "name".
        {"--" + boundary + "\r\nContent-Disposition: form-data; filename=\"n\"; name=real\r\n\r\nv\r\n" + closing(),
         {{"real", "v"}}},
        // Line breaks at a value's ends are not blanks.
        {field_part("v", "\r\n x\r\n"), {}},
        {field_part("v", "\r\n x\r\n") + closing(), {{"v", "\r\n x\r\n"}}},
    };
    for (const auto& c : cases) {
        request.args.clear();
        parse(c.body);
        EXPECT_EQ(args_of(request), c.expected) << c.body;
    }
}

TEST_F(multipart_form, the_log_names_the_field_and_its_size_but_never_the_value)
{
    mutex_guard control(ctrl_run_mutex);
    system_log_capture log({log_category::WEBSERVER});
    ASSERT_TRUE(parse(field_part("password", " s3cret\t") + field_part("plain", "as typed") +
                      file_part("upload", "a.txt", " file with blanks\t") + closing()));
    EXPECT_EQ(text_of(request.args[str("password")]), "s3cret");
    EXPECT_EQ(text_of(request.args[str("upload")]), " file with blanks\t");
    EXPECT_EQ(log.level_of("Removing whitespace in a value of 8 bytes (field name password)"), 6);
    EXPECT_EQ(log.count_containing("Removing whitespace"), 1);
    EXPECT_EQ(log.count_containing("s3cret"), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
