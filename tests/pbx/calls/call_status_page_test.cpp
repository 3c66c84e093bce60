// The call-object status page: call objects in order, each followed by its
// legs, every value escaped for HTML.
#include "pbx/calls/call_status_page.h"

#include <gtest/gtest.h>

#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class call_status_page : public call_fixture {};

const domain_reader everything{writer_role::super_admin};

int count_of(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

TEST_F(call_status_page, lists_calls_with_their_legs_in_order)
{
    EXPECT_EQ(text_of(cobj_status_html(everything)), "");
    const int first = make_call("attendant");
    const int second = make_call("mailbox");
    make_leg(second, "9", "connected");
    make_leg(first, "5", "ringback");
    const std::string page = text_of(cobj_status_html(everything));
    EXPECT_EQ(count_of(page, "<tr><td colspan=\"2\">"), 30);
    EXPECT_EQ(count_of(page, "<tr><td width=\"50\"></td><td>"), 2);
    EXPECT_EQ(count_of(page, "<tr><td></td><td>"), 28);
    EXPECT_EQ(count_of(page, "</td></tr>\r\n"), 60);
    const size_t call_one = page.find("cobj=1 domain=");
    const size_t leg_of_one = page.find("reference=1 call port=5 call id=5@sip");
    const size_t call_two = page.find("cobj=2 domain=");
    const size_t leg_of_two = page.find("reference=2 call port=9");
    EXPECT_LT(call_one, leg_of_one);
    EXPECT_LT(leg_of_one, call_two);
    EXPECT_LT(call_two, leg_of_two);
    EXPECT_NE(page.find("<tr><td colspan=\"2\">ivr_type=attendant ivr_user= ivr_extension=</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr><td></td><td>state=ringback</td></tr>"), std::string::npos);
    // A call object without legs shows its fifteen rows only.
    const int bare = cobjs.add(false);
    EXPECT_EQ(count_of(text_of(cobj_status_html(everything)), "<tr><td colspan=\"2\">"), 45);
    // A call of a domain the super administrator hid is left out for a
    // system administrator, legs and all.
    const int hidden = domains.add(false);
    domains.set(hidden, domains_col::visible, str("false"), false);
    cobjs.set(second, cobjs_col::domain, str(hidden, 1), false);
    const std::string for_system = text_of(cobj_status_html(domain_reader(writer_role::system_admin)));
    EXPECT_EQ(for_system.find("cobj=2 "), std::string::npos) << for_system;
    EXPECT_EQ(for_system.find("call port=9"), std::string::npos) << for_system;
    EXPECT_NE(for_system.find("cobj=" + std::to_string(bare) + " "), std::string::npos);
    EXPECT_NE(text_of(cobj_status_html(everything)).find("cobj=2 "), std::string::npos);
}

TEST_F(call_status_page, every_value_is_escaped)
{
    const int call = make_call("attendant");
    cobjs.set(call, cobjs_col::from, str("\"A\" <sip:40@x>"), false);
    cobjs.set(call, cobjs_col::tr, str("<script>"), false);
    cobjs.set(call, cobjs_col::if_, str("a&b"), false);
    const int leg = make_leg(call, "<b>", "connected");
    legs.set(leg, legs_col::codec, str("</td>"), false);
    const std::string page = text_of(cobj_status_html(everything));
    EXPECT_NE(page.find("from=\"A\" &#60;sip:40@x&#62;"), std::string::npos);
    EXPECT_NE(page.find("termination_reason=&#60;script&#62;"), std::string::npos);
    EXPECT_NE(page.find("ivr_files=a&#38;b"), std::string::npos);
    EXPECT_NE(page.find("call port=&#60;b&#62;"), std::string::npos);
    EXPECT_NE(page.find("codec=&#60;/td&#62;"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
