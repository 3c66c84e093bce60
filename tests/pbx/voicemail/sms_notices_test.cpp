// SMS through the gateway's URL template: the text cut to one message, its
// ISO-8859-1 and UTF-16 forms, the number forms, the template of the domain
// or the installation, and one request per number and "sms" part.
#include "pbx/voicemail/sms_notices.h"

#include <gtest/gtest.h>

#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/web_requests_offered.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; i++) text += piece;
    return text;
}

const std::string euro = "\xE2\x82\xAC";
const std::string cyrillic = "\xD0\x96";
const std::string emoji = "\xF0\x9F\x98\x80";

TEST(sms_text, one_message_holds_140_septets_or_70_other_characters)
{
    struct case_t {
        const char* what;
        std::string text;
        std::string cut;
    };
    const case_t cases[] = {
        {"140 letters", repeat("a", 140), repeat("a", 140)},
        {"141 letters", repeat("a", 141), repeat("a", 140)},
        {"70 euro signs weigh 140", repeat(euro, 70), repeat(euro, 70)},
        {"a letter before them", "b" + repeat(euro, 70), "b" + repeat(euro, 69)},
        {"one character outside", repeat("a", 50) + cyrillic + repeat("a", 49),
         repeat("a", 50) + cyrillic + repeat("a", 19)},
        {"50 outside characters fit", repeat(cyrillic, 50), repeat(cyrillic, 50)},
        {"sharp s, quote and inverted question mark weigh 1", repeat("\xC3\x9F\"\xC2\xBF", 46) + "ab",
         repeat("\xC3\x9F\"\xC2\xBF", 46) + "ab"},
        // An emoji takes two of the 70 units and stays one UTF-8 character;
        // a cut that would halve one drops it whole.
        {"emoji", repeat("a", 10) + repeat(emoji, 40), repeat("a", 10) + repeat(emoji, 30)},
        {"emoji at the cut", repeat("a", 11) + repeat(emoji, 40), repeat("a", 11) + repeat(emoji, 29)},
        {"empty", "", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_of(sms_truncate(str(c.text.c_str()))), c.cut);
    }
}

TEST(sms_text, latin1_keeps_printable_characters_up_to_255)
{
    EXPECT_EQ(text_of(sms_latin1(str(("Gr\xC3\xBC\xC3\x9F" "e\n" + euro).c_str()))), "Gr\xFC\xDF" "e");
    EXPECT_EQ(text_of(sms_latin1(str())), "");
}

TEST(sms_text, the_text_variables)
{
    sms_variables variables;
    sms_text_variables(variables, str("abc"));
    EXPECT_EQ(text_of(variables[str("text")]), "abc");
    EXPECT_EQ(text_of(variables[str("text-iso")]), "abc");
    EXPECT_EQ(text_of(variables[str("text-utf")]), "610062006300");
    sms_text_variables(variables, str("a b&c"));
    EXPECT_EQ(text_of(variables[str("text")]), "a+b%26c");
    // 70 UTF-16 units at most.
    sms_text_variables(variables, str(repeat("a", 80).c_str()));
    EXPECT_EQ(variables[str("text-utf")].length(), 280);
}

class sms_sending : public voicemail_fixture {
protected:
    void add_cell(int account, const char* number) REQUIRES(ctrl_run_mutex)
    {
        const int cell = cells.add(false);
        cells.set(cell, cells_col::user, str(account, 1), false);
        cells.set(cell, cells_col::number, str(number), false);
    }
};

TEST_F(sms_sending, number_variables_give_the_number_as_stored_and_in_global_form)
{
    sms_variables variables;
    sms_number_variables(domain, str("+4930123456"), variables);
    EXPECT_EQ(text_of(variables[str("to")]), "%2b4930123456");
    EXPECT_EQ(text_of(variables[str("to-e164")]), "4930123456");
}

TEST_F(sms_sending, the_domain_template_wins_over_the_installation_one)
{
    set_setting(setting::sms_adr, "http://127.0.0.1:2201/{to}");
    EXPECT_EQ(text_of(sms_url_template(domain)), "http://127.0.0.1:2201/{to}");
    domains.set(domain, domains_col::sms_adr, str("http://127.0.0.1:2202/{to}"), false);
    EXPECT_EQ(text_of(sms_url_template(domain)), "http://127.0.0.1:2202/{to}");
    EXPECT_EQ(text_of(sms_url_template(domain + 1000)), "http://127.0.0.1:2201/{to}");
    EXPECT_EQ(text_of(sms_url_template(0)), "http://127.0.0.1:2201/{to}");
}

TEST_F(sms_sending, every_sms_part_goes_to_every_cell_number_and_leaves_the_list)
{
    // The number picks the gateway's port, so each number's requests count
    // apart.
    domains.set(domain, domains_col::sms_adr, str("http://127.0.0.1:{to}/send?text={text}"), false);
    add_cell(carl, "2301");
    add_cell(carl, "2302");
    add_cell(anna, "2303");
    email_headers parts = {{str("Subject"), str("Full")}, {str("sms"), str("one")}, {str("sms"), str()},
                           {str("X-Other"), str("kept")}, {str("sms"), str("two")}};
    send_sms_notifications(carl, parts);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2301"), 2);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2302"), 2);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2303"), 0);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(text_of(parts[0].first), "Subject");
    EXPECT_EQ(text_of(parts[1].first), "sms") << "an empty part is no SMS and stays";
    EXPECT_EQ(text_of(parts[2].first), "X-Other");

    // Without cells the parts still go; without a template they stay.
    email_headers for_anna = {{str("sms"), str("x")}};
    send_sms_notifications(domain + 1000, for_anna);
    EXPECT_EQ(for_anna.size(), 1u);
    domains.set(domain, domains_col::sms_adr, str(), false);
    send_sms_notifications(carl, for_anna);
    EXPECT_EQ(for_anna.size(), 1u);
}

TEST_F(sms_sending, numbers_separated_by_runs_of_blanks_get_one_request_each)
{
    domains.set(domain, domains_col::sms_adr, str("http://127.0.0.1:{to}/send?text={text}"), false);
    send_sms(domain, str("  2401   2402 "), str("Trunk down"));
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2401"), 1);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2402"), 1);
    send_sms(domain, str("   "), str("Trunk down"));
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2401"), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
