// The form vocabulary: the dispatcher tests exactly the action fields of
// the administration forms, the user-page names are among them, a field
// counts as posted by value or image button, and the dial plan form's rows
// fill their columns with only an account of the session's domain.
#include "web/forms/form_vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class form_vocabulary : public forms_fixture {};

std::set<std::string> as_set(const std::vector<const char*>& names)
{
    return std::set<std::string>(names.begin(), names.end());
}

TEST_F(form_vocabulary, the_dispatcher_tests_every_action_field_and_no_other)
{
    const std::set<std::string> fields = as_set(admin_action_fields());
    EXPECT_EQ(fields.size(), 104u);
    EXPECT_EQ(fields.size(), admin_action_fields().size()) << "a name is listed twice";
    EXPECT_EQ(as_set(form_action_keys()), fields);
    EXPECT_EQ(form_action_keys().size(), 104u);
    const std::set<std::string> user_names = as_set(user_form_action_fields());
    EXPECT_EQ(user_names.size(), 12u);
    for (const std::string& name : user_names) EXPECT_TRUE(fields.count(name)) << name;
}

TEST_F(form_vocabulary, a_field_counts_by_its_value_or_its_image_button)
{
    const struct {
        std::vector<std::pair<std::string, std::string>> posted;
        bool present;
        bool exact;
    } cases[] = {
        {{{"", "1"}}, true, true},
        {{{".x", "12"}}, true, false},
        {{{"", ""}}, false, false},
        {{{".x", ""}}, false, false},
        {{{"", ""}, {".x", "3"}}, true, false},
        {{{".y", "3"}}, false, false},
        {{}, false, false},
    };
    for (const char* name : admin_action_fields()) {
        for (const auto& c : cases) {
            test_connection c_connection;
            for (const auto& [suffix, value] : c.posted)
                c_connection.request.args[str((name + suffix).c_str())] = str(value.c_str());
            EXPECT_EQ(form_has_field(c_connection.request, name), c.present) << name;
            EXPECT_EQ(form_has_exact_field(c_connection.request, name), c.exact) << name;
        }
    }
    EXPECT_EQ(std::string(image_button_suffix), ".x");
}

TEST_F(form_vocabulary, dial_plan_rows_fill_their_columns_up_to_the_first_missing_row)
{
    const std::string own = std::to_string(alice);
    const std::map<str, str> fields = {
        {str("dpz0"), str("12")}, {str("dpa0"), str("1")},   {str("dpb0"), str("3")},
        {str("dpc0"), str("9*")}, {str("dpd0"), str("\\1")}, {str("dpe0"), str("on")},
        {str("dpf0"), str("on")}, {str("dpg0"), value_of(own)}, {str("dph0"), str("true")},
        {str("dpz1"), str("")},   {str("dpf1"), str("on")},  {str("dpg1"), str(carol, 1)},
        {str("dpz2"), str("0")},  {str("dpg2"), str("abc")},
        // Row 3 is missing: row 4 is not read.
        {str("dpz4"), str("5")},
    };
    const std::vector<dial_plan_row> rows = read_dial_plan_rows(fields, str(domain, 1));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].entry, 12);
    const std::map<str, str> first = {{str("preference"), str("1")}, {str("trunk"), str("3")},
                                      {str("pattern"), str("9*")},   {str("replacement"), str("\\1")},
                                      {str("cmc"), str("c")},        {str("sf"), value_of(own)},
                                      {str("dis"), str("true")}};
    EXPECT_EQ(rows[0].columns, first);
    EXPECT_EQ(rows[1].entry, 0);
    EXPECT_EQ(text_of(rows[1].columns.at(str("cmc"))), "p");
    EXPECT_EQ(text_of(rows[1].columns.at(str("sf"))), "");
    EXPECT_EQ(text_of(rows[2].columns.at(str("cmc"))), "");
    EXPECT_EQ(text_of(rows[2].columns.at(str("sf"))), "");
}

TEST_F(form_vocabulary, a_dial_plan_entry_names_only_an_account_of_the_domain)
{
    const std::string own = std::to_string(alice);
    const struct {
        std::string posted;
        std::string stored;
    } cases[] = {
        {own, own},
        {"  " + own, "  " + own},
        {std::to_string(carol), ""},
        {"abc", ""},
        {"0", ""},
        {"", ""},
        {"99999", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(dial_plan_account(str(domain, 1), value_of(c.posted))), c.stored) << c.posted;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
