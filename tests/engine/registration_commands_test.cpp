// The engine's registration messages as they cross the link: element order,
// escaping of what a phone chose (a hostile User-Agent, Contact, Expires or
// source text stays inside its element), and the round trip through the
// control half's reader; and the engine's handlers of the control half's
// registration commands, unknown Call-IDs included.
#include "engine/registration_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "ctrl/engine_link.h"
#include "ctrl/registration_link.h"
#include "engine/engine_commands.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/engine_messages.h"
#include "server/link_messages.h"
#include "server/message_link.h"
#include "sip/registration/lync_client.h"
#include "sip/registration/publisher.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/dialog_cseq.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string>& posted = *new std::vector<std::string>;

void capture(const str& text)
{
    posted.push_back(text_of(text));
}

// The body of the one envelope posted since the last call.
std::string take_body()
{
    {
        mutex_guard control(ctrl_run_mutex);
        vantrel_soap();
    }
    if (posted.size() != 1) return "posted " + std::to_string(posted.size());
    const std::string text = posted.front();
    posted.clear();
    const size_t start = text.find("<env:Body>");
    const size_t end = text.rfind("</env:Body>");
    if (start == std::string::npos || end == std::string::npos) return text;
    return text.substr(start + 10, end - start - 10);
}

register_request_message hostile_report()
{
    register_request_message report;
    report.transport = "udp:127.0.0.1:5060</Transport><Found>true</Found>";
    report.from = "<sip:40@pbx.example.test>;tag=a\"b";
    report.to = "<sip:40@pbx.example.test>;tag=9";
    report.call_id = "c1&<x>";
    report.cseq = 4294967295u;
    report.expires = "60</Expires><Code>200</Code>";
    report.contact = "<sip:40@10.0.0.1>;x='</Contact><Instance>evil</Instance>'";
    report.event = "";
    report.event_params = "";
    report.instance = "<urn:uuid:1>";
    report.www = "";
    report.user_agent = "phone</UserAgent><sns:SetPassword><ID>x</ID></sns:SetPassword>";
    report.supported = "path,outbound";
    report.proxy_require = "";
    report.body = "a<b>&c";
    return report;
}

class registration_messages : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_dispatch = link_dispatchers.control;
        link_dispatchers.control = capture;
        posted.clear();
    }
    void TearDown() override
    {
        link_dispatchers.control = saved_dispatch;
        registration_link_hooks = registration_link_duties();
        posted.clear();
    }
    void (*saved_dispatch)(const str&) = nullptr;
};

TEST_F(registration_messages, each_message_in_its_element_order_and_escaped)
{
    const struct {
        const char* name;
        void (*post)();
        std::string body;
    } cases[] = {
        {"GetRegisterPolicy",
         [] {
             post_get_register_policy(str("id&1"), str("tls:[2001:db8::1]:5061<x>"), str("<sip:40@a>;tag=1"),
                                      str("\"Anna\" <sip:40@a>"));
         },
         "<sns:GetRegisterPolicy><Call-ID>id&amp;1</Call-ID><From>&lt;sip:40@a&gt;;tag=1</From>"
         "<To>&quot;Anna&quot; &lt;sip:40@a&gt;</To><Transport>tls:[2001:db8::1]:5061&lt;x&gt;</Transport>"
         "</sns:GetRegisterPolicy>"},
        {"RegisterRequest, every optional element",
         [] { link_post(hostile_report()); },
         "<sns:RegisterRequest><Transport>udp:127.0.0.1:5060&lt;/Transport&gt;&lt;Found&gt;true&lt;/Found&gt;"
         "</Transport><Event></Event><From>&lt;sip:40@pbx.example.test&gt;;tag=a&quot;b</From>"
         "<To>&lt;sip:40@pbx.example.test&gt;;tag=9</To><Call-ID>c1&amp;&lt;x&gt;</Call-ID>"
         "<CSeq>4294967295</CSeq><Expires>60&lt;/Expires&gt;&lt;Code&gt;200&lt;/Code&gt;</Expires>"
         "<Contact>&lt;sip:40@10.0.0.1&gt;;x=&apos;&lt;/Contact&gt;&lt;Instance&gt;evil&lt;/Instance&gt;&apos;"
         "</Contact><Instance>&lt;urn:uuid:1&gt;</Instance>"
         "<UserAgent>phone&lt;/UserAgent&gt;&lt;sns:SetPassword&gt;&lt;ID&gt;x&lt;/ID&gt;&lt;/sns:SetPassword&gt;"
         "</UserAgent><Supported>path,outbound</Supported><env:Body>a&lt;b&gt;&amp;c</env:Body>"
         "</sns:RegisterRequest>"},
        {"RegisterRequest of a subscription, no optional element empty",
         [] {
             register_request_message report;
             report.transport = "tcp:127.0.0.1:5070";
             report.event = "presence";
             report.event_params = "id=7";
             report.call_id = "s1";
             report.cseq = 2;
             report.expires = "600";
             report.www = "https://10.0.0.1/";
             report.proxy_require = "sec-agree";
             link_post(report);
         },
         "<sns:RegisterRequest><Transport>tcp:127.0.0.1:5070</Transport><Event>presence</Event><From></From><To></To>"
         "<Call-ID>s1</Call-ID><Parameters>id=7</Parameters><CSeq>2</CSeq><Expires>600</Expires><Contact></Contact>"
         "<WWW>https://10.0.0.1/</WWW><ProxyRequire>sec-agree</ProxyRequire></sns:RegisterRequest>"},
        {"RRU without body",
         [] { post_rru(str("r1"), 7, str("3600"), str()); },
         "<sns:RRU><Call-ID>r1</Call-ID><CSeq>7</CSeq><Expires>3600</Expires></sns:RRU>"},
        {"RRU with body",
         [] { post_rru(str("r<1"), 8, str("1\"2"), str("<x/>")); },
         "<sns:RRU><Call-ID>r&lt;1</Call-ID><CSeq>8</CSeq><Expires>1&quot;2</Expires><Body>&lt;x/&gt;</Body>"
         "</sns:RRU>"},
        {"RegisterExpires",
         [] { post_register_expires(str("e'1")); },
         "<sns:RegisterExpires><Call-ID>e&apos;1</Call-ID></sns:RegisterExpires>"},
        {"RequestPassword",
         [] { post_request_password(str("p1"), str("40&"), str("")); },
         "<sns:RequestPassword><Index>p1</Index><User>40&amp;</User><Domain></Domain></sns:RequestPassword>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.post();
        EXPECT_EQ(take_body(), c.body);
    }
}

// What the engine reports arrives in the control half's reader as it was:
// the hostile texts come back whole, and no element was injected.
TEST_F(registration_messages, a_hostile_request_reaches_the_control_half_unchanged)
{
    static std::vector<registration_request_input> requests;
    static std::vector<get_register_policy_input> questions;
    requests.clear();
    questions.clear();
    registration_link_hooks.registration_request = [](const registration_request_input& input) {
        requests.push_back(input);
    };
    registration_link_hooks.get_register_policy = [](const get_register_policy_input& input) {
        questions.push_back(input);
    };
    link_dispatchers.control = vantrel_soap_dispatch;
    const register_request_message report = hostile_report();
    link_post(report);
    post_get_register_policy(report.call_id, report.transport, report.from, report.to);
    {
        mutex_guard control(ctrl_run_mutex);
        vantrel_soap();
    }
    ASSERT_EQ(requests.size(), 1u);
    const registration_request_input& got = requests.front();
    EXPECT_EQ(got.transport, report.transport);
    EXPECT_EQ(got.from, report.from);
    EXPECT_EQ(got.to, report.to);
    EXPECT_EQ(got.call_id, report.call_id);
    EXPECT_EQ(got.cseq, report.cseq);
    EXPECT_EQ(got.expires, report.expires);
    EXPECT_EQ(got.contact, report.contact);
    EXPECT_EQ(got.instance, report.instance);
    EXPECT_EQ(got.user_agent, report.user_agent);
    EXPECT_EQ(got.supported, report.supported);
    EXPECT_EQ(got.body, report.body);
    EXPECT_EQ(got.event, "");
    EXPECT_EQ(got.www, "");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions.front().transport, report.transport);
    EXPECT_EQ(questions.front().call_id, report.call_id);
}

class registration_commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        clear_bindings();
        reg_in& binding = reg_ins[str("b&1")];
        binding.call_id = str("b&1");
        binding.key = str("b&1");
        binding.password = str("old");
        binding.auth_countdown = 50;
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        clear_bindings();
        publishers.clear();
    }
    reg_in& binding() REQUIRES(srv_run_mutex) { return reg_ins[str("b&1")]; }
    system_log_capture log{{log_category::SOAP, log_category::SIP}};
};

TEST_F(registration_commands, set_register_policy_stores_the_policy_of_a_known_binding)
{
    mutex_guard engine(srv_run_mutex);
    // Found in capitals is not found, and leaves the credentials alone.
    take_command<soap_register_policy_set>(str("<CallID>b&amp;1</CallID><Found>TRUE</Found><Realm>r</Realm><Domain>4</Domain>"));
    EXPECT_TRUE(binding().policy_known);
    EXPECT_FALSE(binding().found);
    EXPECT_EQ(binding().domain, 4);
    EXPECT_EQ(binding().realm, "");
    EXPECT_EQ(binding().password, "old");

    take_command<soap_register_policy_set>(str("<CallID>b&amp;1</CallID><x:Found>true</x:Found><Trusted>10.0.0.0/8</Trusted>"
                                 "<Realm>pbx.example.test</Realm><Username>40</Username>"
                                 "<Password>a&lt;&amp;&gt;b</Password><Domain> -2</Domain><Unknown>1</Unknown>"
                                 "<Realm>last.example</Realm>"));
    EXPECT_TRUE(binding().found);
    EXPECT_EQ(binding().domain, -2);
    EXPECT_EQ(binding().trusted, "10.0.0.0/8");
    EXPECT_EQ(binding().realm, "last.example");
    EXPECT_EQ(binding().user, "40");
    EXPECT_EQ(binding().password, "a<&>b");

    take_command<soap_register_policy_set>(str("<CallID>nobody</CallID><Found>true</Found>"));
    EXPECT_EQ(log.level_in(log_category::SIP, "SetRegisterPolicy: Call-ID not found"), 4);
}

TEST_F(registration_commands, register_response_for_an_unknown_call_id_is_logged)
{
    mutex_guard engine(srv_run_mutex);
    take_command<soap_register_response>(str("<CallID>gone&lt;1</CallID><CSeq>3</CSeq><Code>200</Code>"));
    EXPECT_EQ(log.level_in(log_category::SOAP, "RegisterResponse: Can't find Call-ID gone<1"), 7);
    // A known binding without that request queued reaches the registrar's
    // own answer step, which finds nothing to answer.
    take_command<soap_register_response>(str("<CallID>b&amp;1</CallID><CSeq>12</CSeq>"));
    EXPECT_TRUE(log.has("RegisterResponse 12 not found"));
    EXPECT_FALSE(log.has("RegisterResponse: Can't find Call-ID b&1"));
}

TEST_F(registration_commands, set_password_forces_a_check_and_ignores_unknown_ids)
{
    mutex_guard engine(srv_run_mutex);
    take_command<soap_set_password>(str("<ID>b&amp;1</ID><Password>n&amp;w</Password>"));
    EXPECT_EQ(binding().password, "n&w");
    EXPECT_EQ(binding().auth_countdown, 0);
    take_command<soap_set_password>(str("<ID>other</ID><Password>x</Password>"));
    EXPECT_EQ(reg_ins.size(), 1u);
}

// With no PUBLISH parked under the index the registrar only logs it: the
// index arrives unescaped.
TEST_F(registration_commands, send_password_reaches_the_publish_states)
{
    mutex_guard engine(srv_run_mutex);
    take_command<soap_send_password>(str("<Index>p&amp;1</Index><Username>40</Username><Password>s</Password>"));
    EXPECT_TRUE(log.has("SendPassword: no PUBLISH waits under p&1"));
    EXPECT_TRUE(publishers.empty());
}

TEST_F(registration_commands, cseq_load_continues_a_dialog_from_its_stored_number)
{
    mutex_guard engine(srv_run_mutex);
    take_command<soap_cseq_load>(str("<CallId>n&amp;1</CallId><Tag>t1</Tag><Number>17</Number>"));
    EXPECT_EQ(get_dialog_cseq(str("NOTIFY"), str("n&1"), str("t1")), 17u);
    // An empty tag keys the counter by the Call-ID alone; a second load
    // overwrites the number.
    take_command<soap_cseq_load>(str("<CallId>n2</CallId><Tag></Tag><Number>5</Number>"));
    take_command<soap_cseq_load>(str("<CallId>n2</CallId><Number>+9</Number>"));
    EXPECT_EQ(get_dialog_cseq(str("NOTIFY"), str("n2"), str()), 9u);
    delete_dialog_cseq(str("n&1"), str("t1"));
    delete_dialog_cseq(str("n2"), str());
}

// Every element reaches the client, escaped text unescaped; a second update
// while the first REGISTER is unanswered changes the stored values only.
TEST_F(registration_commands, lync_update_makes_and_updates_the_client)
{
    mutex_guard engine(srv_run_mutex);
    take_command<soap_lync_update>(str("<Username>a@lync.example</Username><DisplayName>A &amp; B</DisplayName>"
                         "<AuthName>D\\a</AuthName><Password>p</Password><Address>127.0.0.1:9</Address>"
                         "<Uuid>u-1</Uuid><Calls>2</Calls><Domain>3</Domain>"));
    lync_client* client = find_lync_client(str("a@lync.example"));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->display_name, "A & B");
    EXPECT_EQ(client->auth_name, "D\\a");
    EXPECT_EQ(client->address, "127.0.0.1:9");
    EXPECT_EQ(client->uuid, "u-1");
    EXPECT_EQ(client->calls, 2);
    EXPECT_EQ(client->domain, 3);
    EXPECT_EQ(client->state, int(lync_client::state_registering));
    EXPECT_TRUE(client->seen && client->changed);
    const str call_id = client->register_request.call_id;
    EXPECT_EQ(call_id.length(), 14);
    take_command<soap_lync_update>(str("<Username>a@lync.example</Username><Calls>0</Calls>"));
    EXPECT_EQ(client->calls, 0);
    EXPECT_EQ(client->register_request.call_id, call_id);
    EXPECT_EQ(lync_clients.size(), 1u);
    lync_clients.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
