// The single-page keywords through the real engine and frame: the trunk
// values only for a trunk of the request's domain, the provisioning address
// by name or by route with its representation, and alias deletion only by a
// form of the session from an administrator of the alias's domain.
#include "web/templates/account_page_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/md5.h"
#include "db/table.h"
#include "runtime/net/local_interfaces.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/support/table_row_util.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class account_page_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        domain = make_domain("pbx.example.test");
        other = make_domain("other.example.test");
        request.domain = domain;
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        trunks.clear();
        registrations.clear();
        regidx.clear();
        extensions.clear();
        set_registry_value(setting::provision_domain_name, str("false"));
        set_registry_value(setting::ip_replacement_list, str());
        update_ip_routing_list(str());
        fixture::TearDown();
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        render_page(request, value_of(text), str("acc.htm"));
        return joined(request);
    }

    int domain = 0, other = 0;
};

TEST_F(account_page_keywords, trunk_values_only_for_a_trunk_of_the_request_domain)
{
    const int own = add_row(trunks, {{trunks_col::name, "Carrier"}, {trunks_col::domain, std::to_string(domain)}, {trunks_col::uuid, "u-1"}});
    const int foreign = add_row(trunks, {{trunks_col::name, "Theirs"}, {trunks_col::domain, std::to_string(other)}, {trunks_col::uuid, "u-2"}});
    const std::string values = "{ssi trunk_domain}|{ssi trunk_name}|{ssi trunk_line}";

    log_in(session::domain_admin, {{"trunk", std::to_string(own).c_str()}});
    const std::string line = text_of(md5_hex(str("u-1"))).substr(0, 8);
    // The row id, not the trunk's name; the line code the same on every view.
    EXPECT_EQ(rendered(values), std::to_string(domain) + "|" + std::to_string(own) + "|" + line);
    EXPECT_EQ(rendered("{ssi trunk_line}"), line);
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), std::string::npos);

    const struct {
        std::string trunk;
        int request_domain;
    } refused[] = {
        {std::to_string(foreign), domain},  // another domain's trunk
        {"", domain},                       // no trunk chosen
        {"99", domain},                     // no such trunk
        {std::to_string(own), 0},           // a request without a domain
        {std::to_string(own), 77},          // a domain that does not exist
    };
    for (const auto& c : refused) {
        log_in(session::super_admin, {{"trunk", c.trunk.c_str()}});
        request.domain = c.request_domain;
        EXPECT_EQ(rendered(values), "||") << c.trunk << " " << c.request_domain;
    }
}

TEST_F(account_page_keywords, provisioning_address_by_domain_name_or_by_route)
{
    log_in(session::domain_admin);
    set_registry_value(setting::provision_domain_name, str("true"));
    set_registry_value(setting::provredirect, str("https://prov.example.test:8443/path"));
    EXPECT_EQ(rendered("{ssi pbx_addr}"), "pbx.example.test");
    request.domain = 77;
    EXPECT_EQ(rendered("{ssi pbx_addr}"), "prov.example.test");

    set_registry_value(setting::provision_domain_name, str("false"));
    update_ip_routing_list(str("8.8.8.8/255.255.255.255/192.0.2.10"));
    EXPECT_EQ(rendered("{ssi pbx_addr}"), "192.0.2.10");
    // Written as the representation list shows that address.
    set_registry_value(setting::ip_replacement_list, str("192.0.2.9/x.test 192.0.2.10/pbx.public.test"));
    EXPECT_EQ(rendered("{ssi pbx_addr}"), "pbx.public.test");
}

TEST_F(account_page_keywords, the_account_page_names_its_account_escaped_for_those_who_may_see_it)
{
    const int anna = make_extension(domain, {"40"});
    const int named = make_extension(domain, {"41"});
    const int foreign = make_extension(other, {"42"});
    const int row = users.get(named, users_col::id).to_int();
    extensions.set(row, extensions_col::first_name, str("Ann <b>"), false);
    extensions.set(row, extensions_col::display_name, str("Lee & Co"), false);
    const std::string anna_id = std::to_string(anna), named_id = std::to_string(named);
    const std::string foreign_id = std::to_string(foreign), domain_id = std::to_string(domain);
    const struct {
        session::session_t type;
        const std::string& account;
        std::string shown;
    } cases[] = {
        // Without names the number alone.
        {session::domain_admin, anna_id, "<span class=\"number\">40</span>"},
        {session::domain_admin, named_id,
         "<span class=\"number\">41</span> <span class=\"display\">Ann &#60;b&#62; Lee &#38; Co</span>"},
        {session::super_admin, foreign_id, "<span class=\"number\">42</span>"},
        // Another domain's account, or none.
        {session::domain_admin, foreign_id, ""},
        {session::domain_admin, std::string("9999"), ""},
        {session::domain_admin, std::string("x"), ""},
    };
    for (const auto& c : cases) {
        log_in(c.type, {{"domain", domain_id.c_str()}, {"id", c.account.c_str()}});
        EXPECT_EQ(rendered("[{ssi account_title id}]"), "[" + c.shown + "]") << c.account;
        EXPECT_EQ(rendered("[{ssi account_title}]"), "[" + c.shown + "]") << c.account;
    }
    log_in(session::domain_admin, {{"domain", domain_id.c_str()}, {"acc", anna_id.c_str()}});
    EXPECT_EQ(rendered("{ssi account_title acc}"), "<span class=\"number\">40</span>");
}

TEST_F(account_page_keywords, the_account_name_and_a_flag_s_value_for_those_who_may_see_them)
{
    const int anna = make_extension(domain, {"4<0>&\""});
    const int flag = make_account(domain, {"50"}, "srvflags");
    const int foreign = make_account(other, {"51"}, "srvflags");
    for (int account : {flag, foreign}) users.set(account, users_col::id, str(srvflags.add(false), 1), true);
    srvflags.set(users.get(flag, users_col::id).to_int(), srvflags_col::state, str("true"), false);
    srvflags.set(users.get(foreign, users_col::id).to_int(), srvflags_col::state, str("true"), false);
    const std::string domain_id = std::to_string(domain);
    const struct {
        int account;
        const char* name;
        const char* value;
    } cases[] = {
        {anna, "4&#60;0&#62;&#38;&#34;", ""},
        {flag, "50", "true"},
        // Another domain's flag: neither its name nor its value.
        {foreign, "", ""},
        {9999, "", ""},
    };
    for (const auto& c : cases) {
        const std::string id = std::to_string(c.account);
        log_in(session::domain_admin, {{"domain", domain_id.c_str()}, {"id", id.c_str()}, {"now", "stale"}});
        EXPECT_EQ(rendered("[{ssi account_name id}]"), std::string("[") + c.name + "]") << c.account;
        EXPECT_EQ(rendered("[{ssi srvflag_now id now}{ssi varv now}]"), std::string("[") + c.value + "]")
            << c.account;
    }
    // A flag switched by hand to off reads so at once; whether it has a
    // PIN is told, never the PIN.
    const int flag_row = users.get(flag, users_col::id).to_int();
    srvflags.set(flag_row, srvflags_col::state, str("false"), false);
    log_in(session::domain_admin, {{"domain", domain_id.c_str()}, {"id", std::to_string(flag).c_str()}});
    EXPECT_EQ(rendered("{ssi srvflag_now id now pin}{ssi varv now}[{ssi varv pin}]"), "false[]");
    srvflags.set(flag_row, srvflags_col::pin, str("4711"), false);
    EXPECT_EQ(rendered("{ssi srvflag_now id now pin}{ssi varv now}[{ssi varv pin}]"), "false[true]");
    const std::string foreign_id = std::to_string(foreign);
    log_in(session::domain_admin, {{"domain", domain_id.c_str()}, {"id", foreign_id.c_str()}, {"pin", "true"}});
    srvflags.set(users.get(foreign, users_col::id).to_int(), srvflags_col::pin, str("1"), false);
    EXPECT_EQ(rendered("{ssi srvflag_now id now pin}[{ssi varv pin}]"), "[]");
    srvflags.clear();
}

class alias_deletion : public account_page_keywords {
protected:
    void SetUp() override
    {
        account_page_keywords::SetUp();
        anna = make_extension(domain, {"40", "4040"});
        bert = make_extension(other, {"40"});
        anna_second = user_alias.first_where(user_alias_col::name, str("4040"));
        bert_only = user_alias.first_where(user_alias_col::user, str(bert, 1));
    }
    // The request of a page: its method and parameters, from a session of
    // the type administering the domain, with the token "t0ken".
    void page_request(const char* method, session::session_t type, int session_domain, const std::string& alias,
                      const char* token) REQUIRES(ctrl_run_mutex)
    {
        log_in(type, {{"token", "t0ken"}, {"domain", std::to_string(session_domain).c_str()}});
        request.headers = str(method) + " /dom_accounts.htm HTTP/1.1\r\nHost: pbx.example.test\r\n\r\n";
        request.args.clear();
        request.args[str("delalias")] = value_of(alias);
        if (token) request.args[str("token")] = str(token);
    }

    int anna = 0, bert = 0, anna_second = 0, bert_only = 0;
};

TEST_F(alias_deletion, only_a_form_of_the_session_from_the_alias_domain_administrator_deletes)
{
    const std::string second = std::to_string(anna_second);
    const struct {
        const char* what;
        const char* method;
        session::session_t type;
        int session_domain;
        const char* token;
    } refused[] = {
        {"a link", "GET", session::domain_admin, domain, "t0ken"},
        {"no token", "POST", session::domain_admin, domain, nullptr},
        {"a wrong token", "POST", session::domain_admin, domain, "t0kem"},
        {"the other domain's administrator", "POST", session::domain_admin, other, "t0ken"},
        {"a user", "POST", session::user, domain, "t0ken"},
    };
    for (const auto& c : refused) {
        system_log_capture log({log_category::WEBSERVER});
        page_request(c.method, c.type, c.session_domain, second, c.token);
        EXPECT_EQ(rendered("[{ssi delete_user_alias}]"), "[]") << c.what;
        EXPECT_TRUE(user_alias.exists(anna_second)) << c.what;
        EXPECT_EQ(log.level_of("Deleting alias " + second +
                               " refused: not a form of this session by an administrator of its domain"),
                  4)
            << c.what;
    }

    // The domain's administrator: the alias goes, the account keeps its other.
    page_request("POST", session::domain_admin, domain, second, "t0ken");
    EXPECT_EQ(rendered("[{ssi delete_user_alias}]"), "[]");
    EXPECT_FALSE(user_alias.exists(anna_second));
    EXPECT_TRUE(users.exists(anna));

    // A system administrator deletes another domain's last alias, and with it
    // the account.
    page_request("POST", session::system_admin, domain, std::to_string(bert_only), "t0ken");
    rendered("{ssi delete_user_alias}");
    EXPECT_FALSE(user_alias.exists(bert_only));
    EXPECT_FALSE(users.exists(bert));

    // No number, no such row, no parameter: nothing is deleted.
    const int aliases = user_alias.size();
    for (const char* alias : {"x", "0", "9999"}) {
        page_request("POST", session::super_admin, domain, alias, "t0ken");
        rendered("{ssi delete_user_alias}");
    }
    page_request("POST", session::super_admin, domain, "", "t0ken");
    request.args.erase(str("delalias"));
    rendered("{ssi delete_user_alias}");
    EXPECT_EQ(user_alias.size(), aliases);
    EXPECT_TRUE(users.exists(anna));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
