// The policy answer to a new incoming dialog, by where it comes from: the
// loopback, a trunk known by address, a local extension (also over a trunk
// that is not), a refused extension, and an unknown caller.
#include "pbx/calls/dialog_policy.h"

#include <gtest/gtest.h>

#include "ctrl/dialog_events.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/account_rows.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class dialog_policy : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        put_extension_value(anna, str("password"), str("secret40"));
        put_extension_value(anna, str("auth_adr"), str("192.0.2.0/24"));
        known_trunk = trunks.add(false);
        trunks.set(known_trunk, trunks_col::aadr, str("198.51.100.9"), false);
        plain_trunk = trunks.add(false);
        call_object_hooks.trunk_caller_id = [](int, const get_dialog_state_input&, int& found_domain, int&,
                                               str& caller) {
            found_domain = 1;
            caller = str("<sip:+19785550100@trunk>");
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        trunks.clear();
        call_fixture::TearDown();
    }
    // The SetDialogPolicy answer, with the fields a test looks at.
    std::string answer(const char* trunk, const char* from, const char* to = "<sip:41@pbx.example.test>",
                       const char* uri = "sip:41@pbx.example.test") REQUIRES(ctrl_run_mutex)
    {
        get_dialog_state_input input;
        input.call_id = str("7");
        input.trunk = str(trunk);
        input.from = str(from);
        input.to = str(to);
        input.uri = str(uri);
        on_dialog_policy(&input);
        const auto all = take_commands();
        if (all.size() != 1) return "commands: " + std::to_string(all.size());
        const std::string& body = all[0];
        std::string fields = element_of(body, "Found");
        for (const char* name : {"Trusted", "Realm", "Username", "Password", "Trunk", "Domain"})
            if (body.find(std::string("<") + name + ">") != std::string::npos)
                fields += std::string(" ") + name + "=" + element_of(body, name);
        return fields;
    }
    int known_trunk = 0;
    int plain_trunk = 0;
};

TEST_F(dialog_policy, answers_by_the_source_of_the_call)
{
    const std::string trunk = std::to_string(known_trunk), plain = std::to_string(plain_trunk);
    struct case_row {
        std::string trunk;
        const char* from;
        const char* to;
        const char* uri;
        std::string expected;
    };
    const std::string domain_text = std::to_string(domain);
    const case_row rows[] = {
        {"lo", "<sip:40@pbx.example.test>", "<sip:+41@x>", "sip:x@nowhere",
         "true Trusted= Realm= Username= Password= Trunk=true Domain=0"},
        {"lo", "<sip:40@pbx.example.test>", "<sip:41@x>", "sip:41@pbx.example.test",
         "true Trusted= Realm= Username= Password= Trunk=true Domain=0"},
        // A trunk known by address: no authentication even for an extension's From.
        {trunk, "<sip:40@pbx.example.test>", "<sip:41@x>", "sip:41@x",
         "true Trusted= Realm= Username= Password= Trunk=true Domain=1"},
        // Over a trunk not known by address, a local extension is itself.
        {plain, "<sip:40@pbx.example.test>", "<sip:41@x>", "sip:41@x",
         "true Trusted=192.0.2.0/24 Realm=pbx.example.test Username=40 Password=secret40 Trunk=false Domain=" +
             domain_text},
        {plain, "<sip:stranger@elsewhere.test>", "<sip:41@x>", "sip:41@x",
         "true Trusted= Realm= Username= Password= Trunk=true Domain=1"},
        {"", "<sip:40@pbx.example.test>", "<sip:41@x>", "sip:41@x",
         "true Trusted=192.0.2.0/24 Realm=pbx.example.test Username=40 Password=secret40 Trunk=false Domain=" +
             domain_text},
        {"", "<sip:stranger@elsewhere.test>", "<sip:41@x>", "sip:41@x", "false"},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.trunk + " " + row.from);
        EXPECT_EQ(answer(row.trunk.c_str(), row.from, row.to, row.uri), row.expected);
    }
}

TEST_F(dialog_policy, an_extension_without_outbound_calls_is_refused_by_name)
{
    system_log_capture log({log_category::APP, log_category::GENERAL});
    put_extension_value(anna, str("euse"), str("noreg"));
    EXPECT_EQ(answer("", "<sip:40@pbx.example.test>"), "false");
    EXPECT_EQ(log.level_of("User 40 is not allowed to place an outbound call"), 5);
    EXPECT_EQ(answer("", "<sip:nobody@elsewhere.test>"), "false");
    EXPECT_EQ(log.level_of("Received incoming call without trunk information and user has not been found"), 5);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
