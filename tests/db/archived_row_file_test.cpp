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

class archived_row : public table_folder {
protected:
    void SetUp() override
    {
        table_folder::SetUp();
        set_registry_value(setting::random, str(test_random_setting));
        random_source = fixed_iv_source;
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

    const struct {
        const char* name;
        std::string file;
        bool keep;
        std::string archived;
    } cases[] = {
        {"xml enciphered, left out", declaration + "<row>" + enciphered_xml + user_xml + "</row>", false,
         declaration + "<row>" + user_xml + "</row>"},
        {"xml enciphered, kept", declaration + "<row>" + enciphered_xml + user_xml + "</row>", true,
         declaration + "<row>" + enciphered_xml + user_xml + "</row>"},
        {"xml in the clear, left out", declaration + "<row><password>abc</password>" + user_xml + "</row>", false,
         declaration + "<row>" + user_xml + "</row>"},
        {"xml in the clear, enciphered", declaration + "<row><password>abc</password>" + user_xml + "</row>", true,
         declaration + "<row>" + enciphered_xml + user_xml + "</row>"},
        {"xml secret alone", declaration + "<row>" + enciphered_xml + "</row>", false, declaration + "<row/>"},
        {"xml without secrets", "<row>" + user_xml + "</row>", false, "<row>" + user_xml + "</row>"},
        {"binary enciphered, left out", "TLVB" + binary_enciphered + binary_user, false, "TLVB" + binary_user},
        {"binary enciphered, kept", "TLVB" + binary_enciphered + binary_user, true,
         "TLVB" + binary_enciphered + binary_user},
        {"binary in the clear, left out", "TLVB" + binary_plain + binary_user, false, "TLVB" + binary_user},
        {"binary in the clear, enciphered", "TLVB" + binary_plain + binary_user, true,
         "TLVB" + binary_enciphered + binary_user},
        {"no row file", wave, false, wave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(archived_row_file(t, value_of(c.file), c.keep)), c.archived);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
