// Row files as an archive carries them, in both forms: enciphered values
// left out, or kept, and a value still in the clear in an enciphered column
// enciphered on the way (the expected bytes are the golden values of the
// encrypted column test: the same key and IV); other files untouched.
#include "db/archived_row_file.h"

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
const std::string enciphered_xml = "<password encrypted=\"true\">oKGio6SlpqeoqaqrrK2ur4wAWw==</password>";
const std::string user_xml = "<user>ann</user>";

std::string binary_entry(const char* header, int header_length, const std::string& value)
{
    const std::string length = {char(0), char(0), char(0), char(value.size())};
    return std::string(header, size_t(header_length)) + length + value;
}

// A row file, whether the archive keeps secrets, and the member it makes.
struct archive_case {
    const char* name;
    std::string file;
    bool keep;
    std::string archived;
};

template <size_t n>
void expect_archived(const table& t, const archive_case (&cases)[n]) REQUIRES(ctrl_run_mutex)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(archived_row_file(t, value_of(c.file), c.keep)), c.archived);
    }
}

class archived_row : public table_folder {
protected:
    void SetUp() override
    {
        table_folder::SetUp();
        set_registry_value(setting::random, str(test_random_setting));
        random_source = fixed_iv_source;
    }
    // An enciphered password, a PIN kept in the clear but secret, a plain
    // user column and the list of what an archive left out.
    static void add_marked_columns(table& t)
    {
        t.add_column(str("password"), false, true);
        t.add_column(str("pin"), false, false);
        t.add_secret_column(str("pin"));
        t.add_column(str("user"), true, false);
        t.add_column(str(table::left_out_secrets_column), false, false);
    }
};

TEST_F(archived_row, secrets_are_left_out_or_kept_enciphered)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(str("password"), false, true);
    t.add_column(str("user"), true, false);
    const std::string ciphertext = text_of(unhex_str("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf8c005b"));
    const std::string binary_enciphered = binary_entry("\x80\x08password", 10, ciphertext);
    const std::string binary_plain = binary_entry("\x00\x08password", 10, "abc");
    const std::string binary_user = binary_entry("\x00\x04user", 6, "ann");
    const std::string wave = "RIFF\x10\x00\x00\x00WAVEfmt ";
    // A table without the column of left-out secrets gets the mark all the
    // same: it reads past it, and a restore notes it apart.
    const std::string mark = "<secrets_out>password</secrets_out>";
    const std::string binary_mark = binary_entry("\x00\x0bsecrets_out", 13, "password");

    const archive_case cases[] = {
        {"xml enciphered, left out", declaration + "<row>" + enciphered_xml + user_xml + "</row>", false,
         declaration + "<row>" + user_xml + mark + "</row>"},
        {"xml enciphered, kept", declaration + "<row>" + enciphered_xml + user_xml + "</row>", true,
         declaration + "<row>" + enciphered_xml + user_xml + "</row>"},
        {"xml in the clear, left out", declaration + "<row><password>abc</password>" + user_xml + "</row>", false,
         declaration + "<row>" + user_xml + mark + "</row>"},
        {"xml in the clear, enciphered", declaration + "<row><password>abc</password>" + user_xml + "</row>", true,
         declaration + "<row>" + enciphered_xml + user_xml + "</row>"},
        {"xml secret alone", declaration + "<row>" + enciphered_xml + "</row>", false,
         declaration + "<row>" + mark + "</row>"},
        {"xml without secrets", "<row>" + user_xml + "</row>", false, "<row>" + user_xml + "</row>"},
        {"binary enciphered, left out", "TLVB" + binary_enciphered + binary_user, false,
         "TLVB" + binary_user + binary_mark},
        {"binary enciphered, kept", "TLVB" + binary_enciphered + binary_user, true,
         "TLVB" + binary_enciphered + binary_user},
        {"binary in the clear, left out", "TLVB" + binary_plain + binary_user, false,
         "TLVB" + binary_user + binary_mark},
        {"binary in the clear, enciphered", "TLVB" + binary_plain + binary_user, true,
         "TLVB" + binary_enciphered + binary_user},
        {"no row file", wave, false, wave},
    };
    expect_archived(t, cases);
}

// Where the table keeps a list of what an archive left out, an archive
// without secrets names there each secret column that held a value (an
// enciphered one beyond its IV, a PIN in the clear), added to the list the
// row already had; an archive with secrets keeps the list as it is. A value
// set again takes its column off the list.
TEST_F(archived_row, left_out_secrets_are_named_in_the_row_until_set_again)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    add_marked_columns(t);
    const std::string empty_enciphered = "<password encrypted=\"true\">oKGio6SlpqeoqaqrrK2urw==</password>";
    const std::string listed = "<secrets_out>upin</secrets_out>";
    const archive_case cases[] = {
        {"both held a value", "<row>" + enciphered_xml + "<pin>1234</pin>" + user_xml + "</row>", false,
         declaration + "<row>" + user_xml + "<secrets_out>password pin</secrets_out></row>"},
        {"an empty password is no secret", "<row>" + empty_enciphered + user_xml + "</row>", false,
         declaration + "<row>" + user_xml + "</row>"},
        {"added to the row's list", "<row>" + listed + "<pin>1</pin>" + user_xml + "</row>", false,
         declaration + "<row>" + user_xml + "<secrets_out>upin pin</secrets_out></row>"},
        {"named once", "<row><secrets_out>pin</secrets_out><pin>1</pin></row>", false,
         declaration + "<row><secrets_out>pin</secrets_out></row>"},
        {"kept with the secrets", "<row>" + listed + user_xml + "</row>", true, "<row>" + listed + user_xml + "</row>"},
        {"binary", "TLVB" + binary_entry("\x80\x08password", 10, text_of(unhex_str("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf8c005b"))) +
                       binary_entry("\x00\x04user", 6, "ann"),
         false, "TLVB" + binary_entry("\x00\x04user", 6, "ann") + binary_entry("\x00\x0bsecrets_out", 13, "password")},
    };
    expect_archived(t, cases);

    const int row = t.add(false);
    t.set(row, str("user"), str("ann"), false);
    t.set(row, str(table::left_out_secrets_column), str("password pin"), false);
    EXPECT_TRUE(t.secret_left_out(row, str("pin")));
    t.set(row, str("pin"), str(), false);
    t.set(row, str("user"), str("bob"), false);
    EXPECT_TRUE(t.secret_left_out(row, str("pin")));
    t.set(row, str("pin"), str("4321"), false);
    EXPECT_FALSE(t.secret_left_out(row, str("pin")));
    EXPECT_TRUE(t.secret_left_out(row, str("password")));
    EXPECT_EQ(text_of(t.get(row, str(table::left_out_secrets_column))), "password");
    t.set(row, str("password"), str("Fresh-Pw-9x"), false);
    EXPECT_FALSE(t.secret_left_out(row, str("password")));
    EXPECT_EQ(text_of(t.get(row, str(table::left_out_secrets_column))), "");
}

// A secret the server drew and told nobody is named "untold:" in the list:
// an archive without secrets leaves its value out without naming it, and
// drops the word, while the other secrets it leaves out are named as ever;
// an archive with secrets keeps the word with the value. Setting the column
// again, as anybody sets it, takes the word off.
TEST_F(archived_row, a_secret_told_to_nobody_is_not_named_as_left_out)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    add_marked_columns(t);
    const std::string untold = "<secrets_out>untold:password</secrets_out>";
    const std::string ciphertext = text_of(unhex_str("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf8c005b"));
    const archive_case cases[] = {
        {"alone", "<row>" + enciphered_xml + untold + user_xml + "</row>", false,
         declaration + "<row>" + user_xml + "</row>"},
        {"beside a told one", "<row>" + enciphered_xml + "<pin>1234</pin>" + untold + user_xml + "</row>", false,
         declaration + "<row>" + user_xml + "<secrets_out>pin</secrets_out></row>"},
        {"beside an earlier mark", "<row>" + enciphered_xml + "<secrets_out>upin untold:password</secrets_out>" +
                                       user_xml + "</row>",
         false, declaration + "<row>" + user_xml + "<secrets_out>upin</secrets_out></row>"},
        {"kept with the secrets", "<row>" + enciphered_xml + untold + user_xml + "</row>", true,
         "<row>" + enciphered_xml + untold + user_xml + "</row>"},
        {"binary", "TLVB" + binary_entry("\x80\x08password", 10, ciphertext) +
                       binary_entry("\x00\x0bsecrets_out", 13, "untold:password") +
                       binary_entry("\x00\x04user", 6, "ann"),
         false, "TLVB" + binary_entry("\x00\x04user", 6, "ann")},
    };
    expect_archived(t, cases);

    const int row = t.add(false);
    t.set(row, str(table::left_out_secrets_column), str("pin untold:password"), false);
    EXPECT_FALSE(t.secret_left_out(row, str("password")));
    t.set(row, str("password"), str("Chosen-Pw-7q"), false);
    EXPECT_EQ(text_of(t.get(row, str(table::left_out_secrets_column))), "pin");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
