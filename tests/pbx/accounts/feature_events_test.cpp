// Feature events from phones: which request of a body is applied, what it
// does to the extension's forwarding and do-not-disturb columns and to the
// queues, and the extension-log entries it leaves with the binding's address.
#include "pbx/accounts/feature_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// What the hooks heard: queue logins and the watchers' column reports.
std::string heard;

class feature_events : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        anna = make_extension(domain, {"40"});
        row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(anna, 1), false);
        registrations.set(row, registrations_col::event, str("as-feature-event"), false);
        registrations.set(row, registrations_col::adr, str("udp:192.0.2.7:5062"), false);
        account_hooks.agent_login_all = [](int account, bool login) {
            heard += (login ? "login " : "logout ") + std::to_string(account) + "\n";
        };
        account_hooks.extension_column_changed = [](int, extensions_col column, const str& value) {
            heard += std::string(extensions.name_of(column)) + "=" + text_of(value) + "\n";
        };
    }

    // The extension as a line of its forwarding and do-not-disturb columns.
    std::string columns() REQUIRES(ctrl_run_mutex)
    {
        std::string line;
        for (const extensions_col column :
             {extensions_col::cfa, extensions_col::cfb, extensions_col::cfn, extensions_col::cfn_timeout, extensions_col::dnd})
            line += std::string(extensions.name_of(column)) + "=" + text_of(get_extension_value(anna, column)) + " ";
        return line;
    }

    // The texts of the account's extension-log rows, each with its client.
    std::vector<std::string> log_entries() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> entries;
        for (int entry : extlog.select(extlog_col::u, str(anna, 1)))
            entries.push_back(text_of(extlog.get(entry, extlog_col::a)) + " " + text_of(extlog.get(entry, extlog_col::m)));
        return entries;
    }

    int domain = 0, anna = 0, row = 0;
};

// A CSTA request element in the namespace phones send it in.
std::string csta(const std::string& name, const std::string& children)
{
    return "<" + name + " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">" + children + "</" +
           name + ">";
}

std::string forwarding(const std::string& type, const std::string& activate, const std::string& to,
                       const std::string& more = "")
{
    return csta("SetForwarding", "<device>40</device><forwardingType>" + type + "</forwardingType><activateForward>" +
                                     activate + "</activateForward><forwardDN>" + to + "</forwardDN>" + more);
}

std::string do_not_disturb(const std::string& on)
{
    return csta("SetDoNotDisturb", "<device>40</device><doNotDisturbOn>" + on + "</doNotDisturbOn>");
}

std::string agent_state(const std::string& state)
{
    return csta("SetAgentState", "<device>40</device><requestedAgentState>" + state + "</requestedAgentState>");
}

TEST_F(feature_events, each_request_of_a_body_and_what_it_changes)
{
    const std::string before = "cfa=31 cfb=32 cfn=33 cfn_timeout=15 dnd= ";
    const std::string client = "udp:192.0.2.7:5062 ";
    const struct {
        const char* name;
        std::string body;
        std::string columns;  // afterwards
        std::vector<std::string> log;
        std::string heard;
    } cases[] = {
        {"forwarding and do-not-disturb: only the forwarding",
         forwarding("forwardImmediate", "true", "200") + do_not_disturb("true"),
         "cfa=200 cfb=32 cfn=33 cfn_timeout=15 dnd= ",
         {"Call forward to 200 set from phone"},
         "cfa=200\n"},
        {"forwarding wins even when do-not-disturb came first",
         do_not_disturb("true") + forwarding("forwardBusy", "true", "201"),
         "cfa=31 cfb=201 cfn=33 cfn_timeout=15 dnd= ",
         {"Call forward on busy to 201 set from phone"},
         "cfb=201\n"},
        {"no answer after four rings", forwarding("forwardNoAns", "true", "200", "<ringCount>4</ringCount>"),
         "cfa=31 cfb=32 cfn=200 cfn_timeout=20 dnd= ",
         {"Call forward on no answer to 200 after 20 seconds set from phone"},
         "cfn=200\ncfn_timeout=20\n"},
        {"a ring count past any phone's is held before it becomes seconds",
         forwarding("forwardNoAns", "true", "207", "<ringCount>99999999999</ringCount>"),
         "cfa=31 cfb=32 cfn=207 cfn_timeout=5000 dnd= ",
         {"Call forward on no answer to 207 after 5000 seconds set from phone"},
         "cfn=207\ncfn_timeout=5000\n"},
        {"no answer without a ring count keeps the time", forwarding("forwardNoAns", "true", "202"),
         "cfa=31 cfb=32 cfn=202 cfn_timeout=15 dnd= ",
         {"Call forward on no answer to 202 set from phone"},
         "cfn=202\n"},
        {"any letter case and any prefix",
         "<c:SETFORWARDING xmlns:c=\"urn:x\"><C:ForwardingType>ForwardBusy</C:ForwardingType>"
         "<c:ACTIVATEFORWARD>True</c:ACTIVATEFORWARD><x:forwarddn>203</x:forwarddn></c:SETFORWARDING>",
         "cfa=31 cfb=203 cfn=33 cfn_timeout=15 dnd= ",
         {"Call forward on busy to 203 set from phone"},
         "cfb=203\n"},
        {"TRUE activates", forwarding("forwardImmediate", "TRUE", "204"),
         "cfa=204 cfb=32 cfn=33 cfn_timeout=15 dnd= ",
         {"Call forward to 204 set from phone"},
         "cfa=204\n"},
        {"a later value wins across request elements",
         forwarding("forwardImmediate", "true", "205") + csta("SetForwarding", "<forwardDN>206</forwardDN>"),
         "cfa=206 cfb=32 cfn=33 cfn_timeout=15 dnd= ",
         {"Call forward to 206 set from phone"},
         "cfa=206\n"},
        {"immediate cleared", forwarding("forwardImmediate", "false", "200"),
         "cfa= cfb=32 cfn=33 cfn_timeout=15 dnd= ",
         {"Call forward cleared from phone"},
         "cfa=\n"},
        {"busy cleared by anything but true", forwarding("forwardBusy", "yes", "200"),
         "cfa=31 cfb= cfn=33 cfn_timeout=15 dnd= ",
         {"Call forward on busy cleared from phone"},
         "cfb=\n"},
        {"no answer cleared", forwarding("forwardNoAns", "false", "", "<ringCount>4</ringCount>"),
         "cfa=31 cfb=32 cfn= cfn_timeout=15 dnd= ",
         {"Call forward on no answer cleared from phone"},
         "cfn=\n"},
        {"forwardDND changes nothing", forwarding("forwardDND", "true", "200"), before, {}, ""},
        {"do-not-disturb on", do_not_disturb("True"),
         "cfa=31 cfb=32 cfn=33 cfn_timeout=15 dnd=true ",
         {"DND set to true set from phone"},
         "dnd=true\n"},
        {"do-not-disturb yes is off", do_not_disturb("yes"),
         "cfa=31 cfb=32 cfn=33 cfn_timeout=15 dnd=false ",
         {"DND set to yes set from phone"},
         "dnd=false\n"},
        {"agent ready changes nothing", agent_state("ready"), before, {}, ""},
        {"agent logged on", agent_state("loggedOn"), before, {}, "login " + std::to_string(anna) + "\n"},
        {"agent logged off", agent_state("LOGGEDOFF"), before, {}, "logout " + std::to_string(anna) + "\n"},
        {"empty body", "", before, {}, ""},
        {"declaration and another element only",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Other><forwardingType>forwardImmediate</forwardingType>"
         "<activateForward>true</activateForward><forwardDN>200</forwardDN></Other>",
         before, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        extlog.clear();
        const int extension = users.get(anna, users_col::id).to_int();
        for (const auto& [column, value] :
             {std::pair{extensions_col::cfa, "31"}, {extensions_col::cfb, "32"}, {extensions_col::cfn, "33"},
              {extensions_col::cfn_timeout, "15"}, {extensions_col::dnd, ""}})
            extensions.set(extension, column, str(value), false);
        heard.clear();

        feature_event_input(anna, row, str(c.body.c_str()));

        EXPECT_EQ(columns(), c.columns);
        std::vector<std::string> expected;
        for (const std::string& text : c.log) expected.push_back(client + text);
        EXPECT_EQ(log_entries(), expected);
        EXPECT_EQ(heard, c.heard) << "changes reach the watchers, logins the queues";
    }
}

TEST_F(feature_events, without_queues_an_agent_state_is_dropped)
{
    account_hooks.agent_login_all = nullptr;
    heard.clear();
    feature_event_input(anna, row, str(agent_state("loggedOn").c_str()));
    EXPECT_EQ(heard, "");
    EXPECT_TRUE(log_entries().empty());
}

TEST_F(feature_events, the_session_of_a_binding_carries_only_its_address)
{
    const account_requester session = registration_session(row);
    EXPECT_EQ(session.variable("ipadr"), str("udp:192.0.2.7:5062"));
    EXPECT_EQ(session.variables.size(), 1u);
    EXPECT_FALSE(session.is_admin());
    EXPECT_EQ(registration_session(row + 1).variable("ipadr"), str()) << "a gone row leaves no address";
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
