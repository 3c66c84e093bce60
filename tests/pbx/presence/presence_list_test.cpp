// Presence lists: the resources a watcher's patterns name, the list body,
// and the rows that tie the members to the subscription.
#include <gtest/gtest.h>

#include "pbx/presence/presence_list.h"
#include "tests/pbx/presence/presence_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class presence_lists : public presence_fixture {};

TEST_F(presence_lists, patterns_name_extensions_in_name_order)
{
    for (const char* name : {"200", "101", "2000", "100", "201"}) make_extension(domain, {name});
    make_account(domain, {"150"}, "hunts");
    const int watcher = make_extension(domain, {"199"});
    extension_column(watcher, extensions_col::presence, "  1*   20? ");
    std::map<str, int> resources;
    presence_list_resources(domain, watcher, resources, extensions_col::presence);
    std::vector<std::string> names;
    for (const auto& [name, account] : resources) names.push_back(text_of(name));
    EXPECT_EQ(names, (std::vector<std::string>{"100", "101", "200", "201"}));

    // An extension whose dialog_subscribe does not name the watcher is left out.
    users.set(resources[str("101")], users_col::dialog_subscribe, str("5*"), false);
    resources.clear();
    presence_list_resources(domain, watcher, resources, extensions_col::presence);
    EXPECT_EQ(resources.count(str("101")), 0u);
    EXPECT_EQ(resources.size(), 3u);

    extension_column(watcher, extensions_col::presence, "");
    resources.clear();
    presence_list_resources(domain, watcher, resources, extensions_col::presence);
    EXPECT_TRUE(resources.empty());
}

TEST_F(presence_lists, the_list_body_and_its_rows)
{
    const int bob = make_extension(domain, {"42"});
    extension_column(bob, extensions_col::display_name, "Bob <&> Co");
    extension_column(anna, extensions_col::presence, "4*");
    const int subscription = subscribe(anna, "presence");
    send_presence_list(anna, subscription);
    send_presence_list(anna, subscription);
    const std::vector<lamp_notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].row, subscription);
    EXPECT_EQ(sent[1].event, "presence");
    EXPECT_EQ(sent[1].content_type,
              "multipart/related;type=\"application/rlmi+xml\"; start=\"<sip:40@pbx.example.test>\"; "
              "boundary=\"break\"");
    const std::string& body = sent[1].body;
    EXPECT_EQ(body.rfind("--break\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <sip:40@pbx.example.test>\r\n"
                         "Content-Type: application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n<?xml",
                         0),
              0u)
        << body;
    const size_t carl_at = body.find("<resource uri=\"sip:41@pbx.example.test\">");
    const size_t bob_at = body.find("<resource uri=\"sip:42@pbx.example.test\"><name>Bob &lt;&amp;&gt; Co</name>");
    EXPECT_NE(carl_at, std::string::npos) << body;
    EXPECT_NE(bob_at, std::string::npos) << body;
    EXPECT_LT(carl_at, bob_at);
    EXPECT_EQ(body.find("<resource uri=\"sip:40@"), std::string::npos) << "the watcher is not its own resource";
    const std::string end = "</list>\r\n--break--\r\n";
    EXPECT_EQ(body.substr(body.size() - end.size()), end);

    // Sent twice, the list still has one row per member, and a member's
    // presence now reaches the list subscription.
    EXPECT_EQ(regidx.count(regidx_col::reg, str(subscription, 1)), 2);
    EXPECT_EQ(regidx.count(regidx_col::user, str(bob, 1)), 1);
    make_party_call("connected", bob, bob, "<sip:42@pbx.example.test>", "<sip:41@pbx.example.test>");
    notify_watchers(bob, 0);
    const std::vector<lamp_notify> member = take_notifies();
    ASSERT_EQ(member.size(), 1u);
    EXPECT_EQ(member[0].row, subscription);
    EXPECT_EQ(member[0].content_type, "application/pidf+xml");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
