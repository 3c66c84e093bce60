// The From a ringing hunt-group member or queue agent sees, by display mode,
// and the display templates.
#include "pbx/attendant/caller_display.h"

#include <gtest/gtest.h>

#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class caller_display : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        // Berlin: "+4989123456" is dialled "089123456" there.
        domains.set(domain, domains_col::country_code, str("49"), false);
        domains.set(domain, domains_col::area_code, str("030"), false);
        call = make_call("hunt");
        cobjs.set(call, cobjs_col::to, str("<sip:700@pbx.example.test>"), false);
    }

    int call = 0;
};

TEST_F(caller_display, modes_build_the_member_from)
{
    // The member's own book names the caller "Mum": the looked-up From shows
    // it, the stored one keeps what the caller sent.
    const int entry = adrbook.add(false);
    adrbook.set(entry, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(entry, adrbook_col::user, str(carl, 1), false);
    adrbook.set(entry, adrbook_col::number, str("+4989123456"), false);
    adrbook.set(entry, adrbook_col::first, str("Mum"), false);

    struct display_case {
        const char* mode;
        const char* from;
        const char* cmc;
        const char* display;
        const char* user;
    };
    const char* named = "\"Eva\" <sip:+4989123456@pbx.example.test>";
    const char* unknown = "<sip:+4930999@pbx.example.test>";
    const display_case cases[] = {
        {"display", named, "", "Sales (Mum)", "089123456"},
        {"display", unknown, "", "Sales ()", "999"},
        {"name", named, "", "Sales", "089123456"},
        {"number", named, "", "Sales (089123456)", "089123456"},
        {"number", "\"Eva\" <sip:pbx.example.test>", "", "Sales", ""},
        {"cmc1", named, "77", "Mum (77)", "089123456"},
        {"cmc1", named, "", "Mum", "089123456"},
        {"cmc2", named, "77", "089123456 (77)", "77"},
        {"cmc2", named, "", "Mum", "089123456"},
        {"id", named, "77", "Mum", "089123456"},
        {"", unknown, "", "", "999"},
        // Modes are compared exactly: anything else is a template.
        {"Display", named, "", "Display", "089123456"},
        {"$g: $f to $t $c$$", named, "77", "Sales: 089123456 to 700 77$", "089123456"},
        {"$q", named, "", "", "089123456"},
    };
    for (const display_case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.from + " / " + c.cmc);
        cobjs.set(call, cobjs_col::from, str(c.from), false);
        cobjs.set(call, cobjs_col::cmc, str(c.cmc), false);
        from_to_spec seen = member_caller_id(domain, call, carl, str("Sales"), str(c.mode));
        EXPECT_EQ(text_of(seen.display_name()), c.display);
        EXPECT_EQ(text_of(seen.addr_spec().get_user()), c.user);
        EXPECT_EQ(text_of(seen.addr_spec().get_host()), "pbx.example.test");
    }
}

TEST_F(caller_display, the_alias_text_wins_over_the_group_display)
{
    const int with_text = user_alias.add(false);
    user_alias.set(with_text, user_alias_col::text, str("Support line"), false);
    const int without_text = user_alias.add(false);
    struct text_case {
        int alias;
        const char* shown;
    };
    const text_case cases[] = {{with_text, "Support line"}, {without_text, "Sales"}, {0, "Sales"}};
    for (const text_case& c : cases) {
        cobjs.set(call, cobjs_col::il, c.alias == 0 ? str() : str(c.alias, 1), false);
        EXPECT_EQ(text_of(group_display_text(call, str("Sales"))), c.shown) << c.alias;
    }
}

TEST(display_template, dollar_letters_expand_and_the_rest_stays)
{
    const std::map<char, str> letters = {{'f', str("100")}, {'g', str("Sales")}, {'c', str("")}};
    const std::pair<const char*, const char*> cases[] = {
        {"$g: $f", "Sales: 100"},
        {"100$", "100"},
        {"cost $$5", "cost $5"},
        {"$q", ""},
        {"$qx", "x"},
        {"$$$g", "$Sales"},
        {"[$c]", "[]"},
        {"$", ""},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto& [pattern, expanded] : cases)
        EXPECT_EQ(text_of(expand_display_template(str(pattern), letters)), expanded) << pattern;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
