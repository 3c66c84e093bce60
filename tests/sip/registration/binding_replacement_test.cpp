// Which older binding a new REGISTER contact takes the place of: the
// decision over pairs of contacts, and the registrar ending the bindings it
// replaces before it reports the new one.
#include "sip/registration/binding_replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/link_messages.h"
#include "server/message_link.h"
#include "sip/registration/binding_answers.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/register_handling.h"
#include "tests/sip/registration/registration_test_util.h"
#include "tests/support/link_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace registration_test;

bound_contact contact(const char* uri, const char* instance = "", const char* reg_id = "", bool flow = false,
                      const char* source = "udp:192.0.2.9:5062")
{
    bound_contact made;
    made.uri = sip_uri(str(uri));
    made.instance = str(instance);
    made.reg_id = str(reg_id);
    made.flow = flow;
    made.source = str(source);
    return made;
}

TEST(binding_replacement, a_contact_takes_the_place_of_the_same_phone_address_only)
{
    const char* const old_instance = "\"<urn:uuid:00000000-0000-1000-8000-AABBCCDDEEFF>\"";
    const char* const new_instance = "\"<urn:uuid:11111111-0000-1000-8000-AABBCCDDEEFF>\"";
    struct replacement_case {
        const char* name;
        bound_contact arriving;
        bound_contact kept;
        bool replaces;
    };
    const replacement_case cases[] = {
        {"the same URI again", contact("sip:103@192.0.2.9:5076"), contact("sip:103@192.0.2.9:5076"), true},
        {"a reinstalled phone: same URI, new instance", contact("sip:103@192.0.2.9:5076;transport=udp", new_instance),
         contact("sip:103@192.0.2.9:5076;transport=udp", old_instance), true},
        {"an instance where there was none", contact("sip:103@192.0.2.9:5076", new_instance),
         contact("sip:103@192.0.2.9:5076"), true},
        {"the host in another case", contact("sip:103@PHONE.example.org"), contact("sip:103@phone.example.org"),
         true},
        {"a parameter one side lacks", contact("sip:103@192.0.2.9:5076;line=abc"), contact("sip:103@192.0.2.9:5076"),
         true},
        {"another port", contact("sip:103@192.0.2.9:5077"), contact("sip:103@192.0.2.9:5076"), false},
        {"a port where there was none", contact("sip:103@192.0.2.9:5060"), contact("sip:103@192.0.2.9"), false},
        {"another user", contact("sip:104@192.0.2.9:5076"), contact("sip:103@192.0.2.9:5076"), false},
        {"another transport", contact("sip:103@192.0.2.9:5076;transport=tcp"),
         contact("sip:103@192.0.2.9:5076;transport=udp"), false},
        {"a differing maddr", contact("sip:103@192.0.2.9:5076;maddr=192.0.2.1"), contact("sip:103@192.0.2.9:5076"),
         false},
        // Two phones behind two NATs may write the same private address; the
        // calls reach each over its own flow.
        {"one flow again", contact("sip:103@10.0.0.5:5060", "", "", true, "udp:198.51.100.1:40000"),
         contact("sip:103@10.0.0.5:5060", "", "", true, "udp:198.51.100.1:40000"), true},
        {"flows from two sources", contact("sip:103@10.0.0.5:5060", "", "", true, "udp:198.51.100.1:40000"),
         contact("sip:103@10.0.0.5:5060", "", "", true, "udp:198.51.100.2:40000"), false},
        {"a flow and a contact reached at its URI", contact("sip:103@10.0.0.5:5060", "", "", true),
         contact("sip:103@10.0.0.5:5060"), false},
        // Outbound: a flow is keyed by instance and reg-id, not by its URI.
        {"the same outbound flow from a new address", contact("sip:103@192.0.2.10:5076;ob", old_instance, "1", true),
         contact("sip:103@192.0.2.9:5076;ob", old_instance, "1", true), true},
        {"the same flow, the instance in another case and without quotes",
         contact("sip:103@192.0.2.9:5076;ob", "<urn:uuid:00000000-0000-1000-8000-aabbccddeeff>", "1", true),
         contact("sip:103@192.0.2.9:5076;ob", old_instance, "1", true), true},
        {"the device's second flow", contact("sip:103@192.0.2.9:5076;ob", old_instance, "2", true),
         contact("sip:103@192.0.2.9:5076;ob", old_instance, "1", true), false},
        {"another device's flow of the same reg-id", contact("sip:103@192.0.2.9:5076;ob", new_instance, "1", true),
         contact("sip:103@192.0.2.9:5076;ob", old_instance, "1", true), false},
        {"an outbound flow beside a plain binding", contact("sip:103@192.0.2.9:5076", old_instance, "1"),
         contact("sip:103@192.0.2.9:5076"), false},
        {"a plain binding beside an outbound flow", contact("sip:103@192.0.2.9:5076"),
         contact("sip:103@192.0.2.9:5076", old_instance, "1"), false},
        // A reg-id without an instance names no flow (RFC 5626 4.2).
        {"a reg-id without an instance", contact("sip:103@192.0.2.9:5076", "", "1"),
         contact("sip:103@192.0.2.9:5076", "", "2"), true},
    };
    for (const replacement_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaces_binding(c.arriving, c.kept), c.replaces);
    }
}

// The registrar and two bindings of one address of record under two
// Call-IDs: the second one's report ends the first when it takes its place.
class replaced_bindings_test : public registration_fixture {
protected:
    void SetUp() override
    {
        registration_fixture::SetUp();
        clear_ctrl_queue();
        pass_every_request();
    }
    void TearDown() override
    {
        clear_bindings();
        clear_ctrl_queue();
        registration_fixture::TearDown();
    }

    // A REGISTER (or, given an event, a SUBSCRIBE) for alice under the
    // Call-ID with that Contact, from alice unless another From is given,
    // handled up to its report: the policy lets it pass the check.
    void report(const std::string& call_id, const std::string& contact_value, const std::string& event = "",
                const std::string& from = "") REQUIRES(srv_run_mutex)
    {
        const bool subscribe = !event.empty();
        sip_message request =
            arrive(subscribe ? "SUBSCRIBE" : "REGISTER", subscribe ? "sip:alice@pbx.example.org" : "sip:pbx.example.org",
                   "Contact: " + contact_value + "\r\n" + (subscribe ? "Event: " + event + "\r\nExpires: 600\r\n" : ""));
        request.call_id = value_of(call_id);
        if (!from.empty()) request.from = from_to_spec(value_of(from));
        reg_in& binding = find_or_make_binding(request);
        handle_register_request(binding, request);
        register_policy policy;
        policy.found = true;
        policy.realm = "pbx.example.org";
        policy.user = "alice";
        set_register_policy(value_of(call_id), policy);
    }
    // The control half's 200 for the binding's report.
    void grant(const std::string& call_id) REQUIRES(srv_run_mutex)
    {
        reg_in& binding = reg_ins.at(value_of(call_id));
        ASSERT_EQ(binding.response_queue().size(), 1u);
        register_response(binding, binding.response_queue().front().cseq, 200, str("Ok"), 300);
    }
    // The kinds of the messages queued for the control half, oldest first,
    // each with the Call-ID it names.
    std::vector<std::string> posted() const
    {
        std::vector<std::string> said;
        for (int i = 0; i < ctrl_queue_size(); i++) {
            for_each_link_message(ctrl_queue_text(i), [&](const str& name, const str& inner) {
                if (name == register_expires_message::element) {
                    said.push_back("expires " + text_of(read_link_command<register_expires_message>(inner).call_id));
                } else if (name == register_request_message::element) {
                    said.push_back("request " + text_of(read_link_command<register_request_message>(inner).call_id));
                }
            });
        }
        return said;
    }
};

TEST_F(replaced_bindings_test, a_granted_binding_at_the_same_address_ends_before_the_new_one_is_reported)
{
    const std::string uri = "<sip:alice@127.0.0.1:5076;transport=tcp>";
    struct ending_case {
        const char* name;
        std::string first;
        std::string second;
        bool first_granted;
        std::string first_event;
        bool ends;
        std::string second_from = "";
    };
    const ending_case cases[] = {
        {"a new instance at the same URI", uri + ";+sip.instance=\"<urn:uuid:a>\"",
         uri + ";+sip.instance=\"<urn:uuid:b>\"", true, "", true},
        {"another port", "<sip:alice@127.0.0.1:5077;transport=tcp>", uri, true, "", false},
        {"two outbound flows of one device", uri + ";+sip.instance=\"<urn:uuid:a>\";reg-id=1",
         uri + ";+sip.instance=\"<urn:uuid:a>\";reg-id=2", true, "", false},
        // Only what a 200 granted is replaced: a challenged stranger's
        // binding is no binding of the account.
        {"a binding never granted", uri, uri, false, "", false},
        {"a subscription from the same contact", uri, uri, true, "dialog", false},
        // Credentials of another account bind nothing for alice (the control
        // half refuses the request): her binding stays.
        {"a REGISTER for alice from bob", uri, uri, true, "", false, "<sip:bob@pbx.example.org>;tag=b1"},
        {"alice's host in another case", uri, uri, true, "", true, "<sip:alice@PBX.example.org>;tag=a1"},
        // The contact's host compares ignoring case, however either wrote it.
        {"the kept contact's host in capitals", "<sip:alice@Desk.Example.org:5076;transport=tcp>",
         "<sip:alice@desk.example.org:5076;transport=tcp>", true, "", true},
        {"the new contact's host in capitals", "<sip:alice@desk.example.org:5076;transport=tcp>",
         "<sip:alice@DESK.EXAMPLE.ORG:5076;transport=tcp>", true, "", true},
        {"another user at the same address", "<sip:carol@127.0.0.1:5076;transport=tcp>", uri, true, "", false},
        // A user spelt with an escape is the same user.
        {"the kept contact's user escaped", "<sip:%61lice@127.0.0.1:5076;transport=tcp>", uri, true, "", true},
        {"the new contact's user escaped", uri, "<sip:%61lice@127.0.0.1:5076;transport=tcp>", true, "", true},
        {"another host that holds the name", "<sip:alice@desk.example.org.test:5076;transport=tcp>",
         "<sip:alice@desk.example.org:5076;transport=tcp>", true, "", false},
    };
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.name);
        report("first", c.first, c.first_event);
        if (c.first_granted) grant("first");
        clear_ctrl_queue();
        report("second", c.second, "", c.second_from);
        const std::vector<std::string> expected =
            c.ends ? std::vector<std::string>{"expires first", "request second"}
                   : std::vector<std::string>{"request second"};
        EXPECT_EQ(posted(), expected);
        EXPECT_EQ(reg_ins.count(str("first")), c.ends ? 0u : 1u);
        EXPECT_EQ(aor_bindings.size(), c.first_granted && c.first_event.empty() && !c.ends ? 1u : 0u);
        // The new binding, once granted, is the one a later contact replaces.
        grant("second");
        clear_ctrl_queue();
        report("third", c.second);
        const std::vector<std::string> after = posted();
        EXPECT_NE(std::find(after.begin(), after.end(), "expires second"), after.end());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), "request third");
        clear_bindings();
        clear_ctrl_queue();
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
