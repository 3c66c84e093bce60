// The state document of an account: its sections in JSON and XML, the
// messages and the bounded call history it lists, the accounts the
// account may watch, well-formed XML whatever the rows hold (xmllint), and
// its delivery to "xml-message-summary" subscribers.
#include "pbx/presence/extension_state.h"

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/presence/message_waiting.h"
#include "tests/pbx/presence/delivery_test_util.h"
#include "tests/support/xml_lint.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class extension_state : public delivery_fixture {
protected:
    int add_message(int account, const char* type, const char* from, const char* duration) REQUIRES(ctrl_run_mutex)
    {
        const int row = messages.add(false);
        messages.set(row, messages_col::user, str(account, 1), false);
        messages.set(row, messages_col::type, str(type), false);
        messages.set(row, messages_col::start, str("1614762307.250"), false);
        messages.set(row, messages_col::from, str(from), false);
        messages.set(row, messages_col::duration, str(duration), false);
        messages.set(row, messages_col::new_, str("true"), false);
        return row;
    }
    int add_record(int account, const char* connect, const char* end) REQUIRES(ctrl_run_mutex)
    {
        const int row = cdre.add(false);
        cdre.set(row, cdre_col::u, str(account, 1), false);
        cdre.set(row, cdre_col::s, str("1614762307.250"), false);
        cdre.set(row, cdre_col::f, str("\"A <&>\" <sip:40@pbx.example.test>"), false);
        cdre.set(row, cdre_col::t, str("<sip:41@pbx.example.test>"), false);
        cdre.set(row, cdre_col::o, str("i"), false);
        cdre.set(row, cdre_col::c, str(connect), false);
        cdre.set(row, cdre_col::e, str(end), false);
        return row;
    }
};

TEST_F(extension_state, sections_are_left_out_whole_when_not_asked_for)
{
    EXPECT_EQ(text_of(extension_state_body(carl, false, false, false, true)), "{ \"action\": \"domain-state\"}");
    const std::string xml = text_of(extension_state_body(carl, false, false, false, false));
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<extension-information xmlns=\"", 0), 0u);
    EXPECT_TRUE(xml.ends_with("\">\r\n</extension-information>\r\n")) << xml;
    const std::string all = text_of(extension_state_body(carl, true, true, true, true));
    EXPECT_LT(all.find("\"messages\""), all.find("\"calls\""));
    EXPECT_LT(all.find("\"calls\""), all.find("\"accounts\""));
    EXPECT_EQ(text_of(json(str(all.c_str())).member_string(str("action"))), "domain-state") << all;
}

TEST_F(extension_state, messages_list_voicemail_only_with_their_retrieve_codes)
{
    domains.set(domain, domains_col::code_readvm, str("*98"), false);
    const int voicemail = add_message(carl, "vmail", "\"Ann <&>\" <sip:40@pbx.example.test>", "3725");
    add_message(carl, "recording", "<sip:40@pbx.example.test>", "5");
    add_message(anna, "vmail", "<sip:41@pbx.example.test>", "5");
    const std::string body = text_of(extension_state_body(carl, true, false, false, true));
    EXPECT_EQ(body, "{ \"action\": \"domain-state\",\r\n\"messages\": [{\"timestamp\":\"Wed, 3 Mar 2021 09:05:07 GMT\","
                    "\"from\":\"Ann <&> (40)\",\"to\":" +
                        text_of(str::sprintf("%j", str::make_arg(account_from(carl, str())))) +
                        ",\"duration\":\"1:02:05\",\"new\":\"true\",\"attribute\":\"\",\"retrieve\":\"*98" +
                        std::to_string(voicemail) + "\"}]}");
    const std::string xml = text_of(extension_state_body(carl, true, false, false, false));
    EXPECT_NE(xml.find("   <from>Ann &lt;&amp;&gt; (40)</from>\r\n"), std::string::npos) << xml;
    EXPECT_TRUE(xmllint_accepts(xml)) << xml;
}

TEST_F(extension_state, the_call_history_holds_the_latest_records_with_their_talk_time)
{
    add_record(carl, "", "160.900");
    add_record(carl, "100.250", "160.900");
    add_record(anna, "100", "200");
    std::string xml = text_of(extension_state_body(carl, false, true, false, false));
    EXPECT_NE(xml.find("   <direction>i</direction>\r\n   <duration></duration>\r\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("   <direction>i</direction>\r\n   <duration>60</duration>\r\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("   <from>&quot;A &lt;&amp;&gt;&quot; &lt;sip:40@pbx.example.test&gt;</from>"),
              std::string::npos);
    EXPECT_TRUE(xmllint_accepts(xml)) << xml;
    // Many more records than the document holds: only the latest, in order.
    for (int i = 0; i < max_state_calls + 5; i++) add_record(carl, "1", std::to_string(2 + i).c_str());
    xml = text_of(extension_state_body(carl, false, true, false, false));
    int listed = 0;
    for (size_t at = xml.find("<call>"); at != std::string::npos; at = xml.find("<call>", at + 1)) listed++;
    EXPECT_EQ(listed, max_state_calls);
    EXPECT_EQ(xml.find("<duration>60</duration>"), std::string::npos);
    EXPECT_NE(xml.find("<duration>" + std::to_string(max_state_calls + 5) + "</duration>\r\n  </call>\r\n </calls>"),
              std::string::npos);
}

TEST_F(extension_state, control_bytes_in_call_parties_leave_the_document_readable)
{
    // Percent-decoded display names can hold bytes XML cannot carry even
    // escaped: in a message, a call record and a hunt group's call.
    const char* const caller = "\"Eve\x01\" <sip:1@carrier.test>";
    add_message(carl, "vmail", caller, "5");
    const int record = add_record(carl, "100", "160");
    cdre.set(record, cdre_col::f, str(caller), false);
    cdre.set(record, cdre_col::t, str("<sip:41\x02@pbx.example.test>"), false);
    const int hunt = make_account(domain, {"500"}, "hunts");
    const int call = make_call("hunt");
    cobjs.set(call, cobjs_col::iu, str(hunt, 1), false);
    cobjs.set(call, cobjs_col::state, str("alerting"), false);
    cobjs.set(call, cobjs_col::is, str("ringing"), false);
    cobjs.set(call, cobjs_col::from, str(caller), false);
    const std::string xml = text_of(extension_state_body(carl, true, true, true, false));
    EXPECT_NE(xml.find("<from>Eve (1@carrier.test)</from>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<call>\r\n<from>&quot;Eve&quot; &lt;sip:1@carrier.test&gt;</from>"), std::string::npos) << xml;
    EXPECT_TRUE(xmllint_accepts(xml)) << xml;
}

TEST_F(extension_state, the_accounts_section_lists_only_accounts_that_let_the_account_watch)
{
    // Carl admits only 5x numbers: listed in his own document, not in anna's.
    users.set(carl, users_col::dialog_subscribe, str("5*"), false);
    extensions.set(users.get(anna, users_col::id).to_int(), extensions_col::tagline, str("Front <desk>"), false);
    const std::string annas = text_of(extension_state_body(anna, false, false, true, true));
    EXPECT_NE(annas.find("{\"account\":\"40\",\"type\":\"extensions\""), std::string::npos) << annas;
    EXPECT_NE(annas.find("\"chatstatus\":\"offline\",\"tag\":\"Front <desk>\",\"registered\":false"),
              std::string::npos)
        << annas;
    EXPECT_EQ(annas.find("\"account\":\"41\""), std::string::npos) << annas;
    const std::string carls = text_of(extension_state_body(carl, false, false, true, false));
    EXPECT_NE(carls.find("<account-state name=\"41\">\r\n<type>extensions</type>\r\n"), std::string::npos) << carls;
    EXPECT_NE(carls.find("<tag>Front &lt;desk&gt;</tag>\r\n<registered>false</registered>"), std::string::npos)
        << carls;
    EXPECT_TRUE(xmllint_accepts(carls)) << carls;
}

TEST_F(extension_state, subscribers_get_the_document_and_register_bindings_never_do)
{
    add_message(carl, "vmail", "<sip:40@pbx.example.test>", "5");
    add_record(carl, "1", "2");
    add_watcher(carl, "", "sip:41@192.0.2.7", "reg-41");
    send_xml_mwi(carl, 0);
    send_call_history_update(carl);
    EXPECT_TRUE(take_notifies().empty());
    const int row = add_watcher(carl, "xml-message-summary", "sip:41@192.0.2.7", "sub-xml");
    send_xml_mwi(carl, row);
    send_xml_mwi(carl, 0);
    send_call_history_update(carl);
    const auto sent = take_notifies();
    ASSERT_EQ(call_ids(sent), (std::vector<std::string>{"sub-xml", "sub-xml", "sub-xml"}));
    const struct {
        bool messages, calls, accounts;
    } sections[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].event, "xml-message-summary");
        EXPECT_EQ(sent[i].type, "application/xml-message-summary");
        EXPECT_EQ(sent[i].body.find(" <messages>") != std::string::npos, sections[i].messages);
        EXPECT_EQ(sent[i].body.find(" <calls>") != std::string::npos, sections[i].calls);
        EXPECT_EQ(sent[i].body.find(" <accounts>") != std::string::npos, sections[i].accounts);
        EXPECT_TRUE(xmllint_accepts(sent[i].body)) << sent[i].body;
    }
}

TEST_F(extension_state, a_subscription_to_another_account_reads_its_state_only_where_that_account_admits_it)
{
    const int dora = make_extension(domain, {"52"});
    add_message(carl, "vmail", "<sip:40@pbx.example.test>", "5");
    add_record(carl, "1", "2");
    // Carl admits only himself; anna lets nobody but 5x numbers watch her.
    users.set(carl, users_col::dialog_subscribe, str("41"), false);
    users.set(anna, users_col::dialog_subscribe, str("5*"), false);
    const auto subscription = [&](int subscriber, const char* call_id) REQUIRES(ctrl_run_mutex) {
        const int row = add_watcher(carl, "xml-message-summary", "sip:x@192.0.2.7", call_id);
        registrations.set(row, registrations_col::fuser, str(subscriber, 1), false);
        return row;
    };
    const int own = subscription(carl, "sub-own");
    const int foreign = subscription(dora, "sub-dora");

    // The first document of dora's subscription names no message or call of
    // carl's; its accounts are those dora may watch (anna), not carl's view.
    send_xml_mwi(carl, foreign);
    send_xml_mwi(carl, own);
    auto sent = take_notifies();
    ASSERT_EQ(call_ids(sent), (std::vector<std::string>{"sub-dora", "sub-own"}));
    EXPECT_EQ(sent[0].body.find("<messages>"), std::string::npos) << sent[0].body;
    EXPECT_EQ(sent[0].body.find("<calls>"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("<account-state name=\"40\">"), std::string::npos) << sent[0].body;
    EXPECT_EQ(sent[0].body.find("<account-state name=\"41\">"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[1].body.find("<messages>\r\n  <message>"), std::string::npos) << sent[1].body;
    EXPECT_NE(sent[1].body.find("<calls>\r\n  <call>"), std::string::npos) << sent[1].body;
    EXPECT_EQ(sent[1].body.find("<account-state name=\"40\">"), std::string::npos) << sent[1].body;
    EXPECT_TRUE(xmllint_accepts(sent[0].body)) << sent[0].body;

    // Later message and call updates go to carl's own subscription alone,
    // and to dora's once carl admits her.
    send_xml_mwi(carl, 0);
    send_call_history_update(carl);
    EXPECT_EQ(call_ids(take_notifies()), (std::vector<std::string>{"sub-own", "sub-own"}));
    users.set(carl, users_col::dialog_subscribe, str("41 52"), false);
    send_xml_mwi(carl, 0);
    EXPECT_EQ(call_ids(take_notifies()), (std::vector<std::string>{"sub-own", "sub-dora"}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
