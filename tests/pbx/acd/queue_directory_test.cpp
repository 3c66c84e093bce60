// The queue's phone directory: ringing, waiting and connected calls in that
// order, each group in creation order, dialable with the domain's connect
// code; nothing at all for an empty queue; hostile caller names kept out of
// the document's markup (xmllint).
#include "pbx/acd/queue_directory.h"

#include <gtest/gtest.h>

#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/xml_lint.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class queue_directory : public acd_fixture {
protected:
    std::string entry(const std::string& name, const std::string& telephone)
    {
        return "<DirectoryEntry>\r\n<Name>" + name + "</Name>\r\n<Telephone>" + telephone +
               "</Telephone>\r\n</DirectoryEntry>\r\n";
    }
    std::string leg_of(int call) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, cobjs_col::leg)); }
};

TEST_F(queue_directory, calls_are_listed_ringing_then_waiting_then_connected_each_in_creation_order)
{
    const int queue = make_queue("sales", {{acds_col::display, "Sales <desk>"}});
    EXPECT_EQ(text_of(acd_queue_phone_directory(domain, queue)), "");

    domains.set(domain, domains_col::code_connect, str("*88"), false);
    // The party text as the page data gives it; here the caller's display
    // name, which may hold markup.
    acd_hooks.format_party = [](const str& party, int, const str&) {
        const str rest = party.midstr(party.find("\"") + 1);
        return rest.leftstr(rest.find("\""));
    };
    const int waiting = queue_call(queue, "waiting", 100);
    const int connected = queue_call(queue, "connected", 100);
    cobjs.set(connected, cobjs_col::ia, str(carl, 1), false);
    const int ringing = queue_call(queue, "ringing", 100);
    const int starting = queue_call(queue, "init", 100);
    const int alone = queue_call(queue, "connected", 100);
    cobjs.set(waiting, cobjs_col::from, str("\"A <&> \x01 B\" <sip:1@carrier.test>"), false);
    // A call of another queue is not listed.
    queue_call(make_queue("support"), "ringing", 100);

    const std::string document = text_of(acd_queue_phone_directory(domain, queue));
    const std::string caller = "Caller ";
    EXPECT_EQ(document, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KvirIPPhoneDirectory>\r\n<Title>Sales &lt;desk&gt;</Title>\r\n"
                        "<Prompt>sales</Prompt>\r\n" +
                            entry(caller + std::to_string(ringing), "*88" + leg_of(ringing)) +
                            entry("A &lt;&amp;&gt;  B", "*88" + leg_of(waiting)) +
                            entry(caller + std::to_string(starting), "*88" + leg_of(starting)) +
                            entry(caller + std::to_string(connected) + "/41", "") +
                            entry(caller + std::to_string(alone) + "/", "") + "</KvirIPPhoneDirectory>\r\n");
    EXPECT_TRUE(xmllint_accepts(document)) << document;

    // Without a connect code no entry is dialable.
    domains.set(domain, domains_col::code_connect, str(), false);
    const std::string plain = text_of(acd_queue_phone_directory(domain, queue));
    EXPECT_NE(plain.find(entry(caller + std::to_string(ringing), "")), std::string::npos) << plain;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
