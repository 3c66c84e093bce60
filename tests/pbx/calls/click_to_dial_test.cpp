// Links to the click-to-dial page (root by setting, relative links, the
// encoding of user and destination) and the CRM reports' choice of account
// and direction.
#include "pbx/calls/click_to_dial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pbx/calls/crm_events.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string>& crm_reports = *new std::vector<std::string>;

class click_to_dial : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        crm_reports.clear();
        call_object_hooks.crm_login = [](int, int account, const str& user, const str&, const str& address,
                                         const str& number, const str& direction, const str& duration, const str&,
                                         bool end, const str&) {
            crm_reports.push_back(std::to_string(account) + " " + text_of(user) + " " + text_of(address) + " " +
                                  text_of(number) + " " + text_of(direction) + " " + text_of(duration) +
                                  (end ? " end" : ""));
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        set_registry_value(setting::c2d_root, str());
        set_registry_value(setting::provision_domain_name, str("false"));
        call_fixture::TearDown();
    }
    void crm_settings(int account, const char* password) REQUIRES(ctrl_run_mutex)
    {
        const int row = users.get(account, users_col::id).to_int();
        extensions.set(row, extensions_col::crm_username, str("agent"), false);
        extensions.set(row, extensions_col::crm_password, str(password), false);
        extensions.set(row, extensions_col::crm_address, str("crm.example.test"), true);
    }
};

TEST_F(click_to_dial, links_carry_the_encoded_account_and_destination)
{
    set_registry_value(setting::c2d_root, str("https://pbx.example.test:8443/base"));
    EXPECT_EQ(text_of(click_root(domain)), "https://pbx.example.test:8443/base");
    EXPECT_EQ(text_of(remote_call_link(anna, str("+1 555"))),
              "https://pbx.example.test:8443/base/remote_call.htm?user=40%40pbx.example.test&dest=%2b1+555");
    // A page of this server links on its own address, whatever the root.
    EXPECT_EQ(text_of(remote_call_path(anna, str("+1 555"))), "remote_call.htm?user=40%40pbx.example.test&dest=%2b1+555");
    set_registry_value(setting::c2d_root, str("-"));
    EXPECT_EQ(text_of(remote_call_link(anna, str("41"))), "remote_call.htm?user=40%40pbx.example.test&dest=41");
    // Without a configured root the domain's own name is the host when asked.
    set_registry_value(setting::c2d_root, str());
    set_registry_value(setting::pref_http_scheme, str("http"));
    set_registry_value(setting::provision_domain_name, str("true"));
    EXPECT_EQ(text_of(click_root(domain)), "http://pbx.example.test");
}

TEST_F(click_to_dial, crm_reports_go_to_the_account_with_complete_settings)
{
    crm_settings(anna, "pw");
    // An extension calls out: reported for it as outbound with the callee.
    crm_call_event(1, domain, str("<sip:40@pbx.example.test>"), str("<sip:5551234@pbx.example.test>"),
                   str("extcall"), 0, str("0"), str(), false);
    // An outside caller reaches the account in "ia": inbound with the caller.
    crm_call_event(2, domain, str("<sip:5559876@pbx.example.test>"), str("<sip:40@pbx.example.test>"),
                   str("acd"), anna, str("35"), str(), true);
    // An internal caller, and an outside caller to an account without CRM.
    crm_call_event(3, domain, str("<sip:41@pbx.example.test>"), str("<sip:40@pbx.example.test>"), str("attendant"),
                   anna, str("0"), str(), false);
    crm_call_event(4, domain, str("<sip:5559876@pbx.example.test>"), str("<sip:41@pbx.example.test>"),
                   str("attendant"), carl, str("0"), str(), false);
    const std::string a = std::to_string(anna);
    EXPECT_EQ(crm_reports, (std::vector<std::string>{a + " agent crm.example.test 5551234 Outbound 0",
                                                     a + " agent crm.example.test 5559876 Inbound 35 end"}));
    // Without a password nothing is sent.
    crm_settings(anna, "");
    crm_reports.clear();
    crm_call_event(5, domain, str("<sip:40@pbx.example.test>"), str("<sip:5551234@pbx.example.test>"),
                   str("extcall"), 0, str("0"), str(), false);
    EXPECT_TRUE(crm_reports.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
