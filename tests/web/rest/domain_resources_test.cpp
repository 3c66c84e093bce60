// The domain row resources and the account settings: rows of another domain
// are not found through this domain's path, stored credentials are written
// but never shown, and a domain administrator sets no limit of its own.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/settings/settings.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class domain_resources : public rest_fixture {
protected:
    std::string call(const std::string& method, const std::string& tail, const std::string& who,
                     const std::string& body = "") REQUIRES(ctrl_run_mutex)
    {
        return rest(method, "/rest/domain/pbx.example.test/" + tail, who, body);
    }
    std::string dadm() { return basic("dadm", "dom-pw"); }
    std::string root() { return basic("root", "root-pw"); }
    template <class C>
    int add_row(typed_table<C>& rows, int in_domain, C column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        rows.set(row, C::domain, str(in_domain, 1), false);
        rows.set(row, column, str(value), false);
        return row;
    }
    static bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
};

TEST_F(domain_resources, settings_hide_credentials_and_keep_limits_for_system_administrators)
{
    domains.set(domain, domains_col::email_pass, str("mail-secret"), false);
    domains.set(domain, domains_col::cdr_pass, str("cdr-secret"), false);
    domains.set(domain, domains_col::max_extensions, str("5"), false);
    const std::string shown = body_of(call("GET", "settings", dadm()));
    EXPECT_FALSE(has(shown, "mail-secret"));
    EXPECT_FALSE(has(shown, "cdr-secret"));
    EXPECT_FALSE(has(shown, "\"email_pass\""));
    EXPECT_TRUE(has(shown, "\"max_extensions\":\"5\"")) << shown;
    EXPECT_TRUE(has(shown, "\"e911_ani\":\"")) << "every column, empty ones too";

    // A limit, the visibility or the billing refuses the whole request with
    // its reason; credentials are written, and a number is no text.
    for (const char* body : {R"({"max_extensions":"999","display":"Main office"})", R"({"visible":"true"})",
                             R"({"billing_email":"x@y","email_pass":"new"})"}) {
        SCOPED_TRACE(body);
        const std::string answer = call("POST", "settings", dadm(), body);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 403 Permission Denied");
        EXPECT_TRUE(has(body_of(answer), "\"error\":")) << answer;
        EXPECT_EQ(text_of(domains.get(domain, domains_col::display)), "");
        EXPECT_EQ(text_of(domains.get(domain, domains_col::email_pass)), "mail-secret");
    }
    // A limit posted back as stored changes nothing and is no refusal.
    EXPECT_EQ(body_of(call("POST", "settings", dadm(),
                           R"({"max_extensions":"5","email_pass":"new",)"
                           R"("display":"Main office","cfn_timeout":20,"mb_timeout":"30"})")),
              "{}");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::max_extensions)), "5");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::visible)), "");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::billing_email)), "");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::email_pass)), "new");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::display)), "Main office");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::cfn_timeout)), "");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::mb_timeout)), "30");
    // A member that names no column is refused in words, with nothing of the
    // body stored.
    const std::string unknown = call("POST", "settings", dadm(), R"({"display":"Back office","nothing":"x"})");
    EXPECT_EQ(status_of(unknown), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_of(unknown), R"({"error":"nothing: there is no such column"})");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::display)), "Main office");
    EXPECT_EQ(body_of(call("PUT", "settings", root(), R"({"max_extensions":"9"})")), "{}");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::max_extensions)), "9");

    EXPECT_EQ(status_of(call("GET", "settings", basic("oadm", "other-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(call("GET", "settings", basic("40", "alice-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(call("DELETE", "settings", dadm())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(call("POST", "settings", dadm(), "[1,2]")), "{}");
}

TEST_F(domain_resources, trunks_and_address_book_rows_answer_only_through_their_own_domain)
{
    const int own_trunk = add_row(trunks, domain, trunks_col::name, "carrier");
    trunks.set(own_trunk, trunks_col::reg_pass, str("trunk-secret"), false);
    const int foreign_trunk = add_row(trunks, other_domain, trunks_col::name, "their carrier");
    const int system_trunk = trunks.add(false);
    trunks.set(system_trunk, trunks_col::name, str("shared"), false);
    const int own_entry = add_row(adrbook, domain, adrbook_col::number, "100");
    adrbook.set(own_entry, adrbook_col::user, str(alice, 1), false);
    const int foreign_entry = add_row(adrbook, other_domain, adrbook_col::number, "200");

    const std::string trunk = body_of(call("GET", "edit_trunk/" + std::to_string(own_trunk), dadm()));
    EXPECT_TRUE(has(trunk, "\"name\":\"carrier\"")) << trunk;
    EXPECT_FALSE(has(trunk, "trunk-secret"));
    EXPECT_TRUE(has(body_of(call("GET", "edit_adrbook/" + std::to_string(own_entry), dadm())),
                    "\"number\":\"100\""));

    const std::string not_ours[] = {"edit_trunk/" + std::to_string(foreign_trunk),
                                    "edit_trunk/" + std::to_string(system_trunk),
                                    "edit_trunk/" + std::to_string(foreign_trunk + 100),
                                    "edit_trunk/x",
                                    "edit_trunk",
                                    "edit_adrbook/" + std::to_string(foreign_entry),
                                    "edit_adrbook/" + std::to_string(foreign_entry + 100),
                                    "edit_adrbook"};
    for (const std::string& tail : not_ours) {
        EXPECT_EQ(status_of(call("GET", tail, root())), "HTTP/1.1 404 notfound") << tail;
        EXPECT_EQ(status_of(call("POST", tail, dadm(), R"({"name":"taken","number":"9"})")),
                  "HTTP/1.1 404 notfound")
            << tail;
    }
    EXPECT_EQ(text_of(trunks.get(foreign_trunk, trunks_col::name)), "their carrier");
    EXPECT_EQ(text_of(adrbook.get(foreign_entry, adrbook_col::number)), "200");
    EXPECT_FALSE(trunks.exists(foreign_trunk + 100));

    // The owner column is the server's: a trunk moved to another domain, or
    // shared by its domain's administrator, is refused with nothing written.
    for (const std::string& body : {"{\"domain\":\"" + std::to_string(other_domain) + "\",\"name\":\"renamed\"}",
                                    std::string(R"({"global":"true","name":"renamed"})")}) {
        const std::string answer = call("POST", "edit_trunk/" + std::to_string(own_trunk), dadm(), body);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 403 Permission Denied") << body;
        EXPECT_EQ(text_of(trunks.get(own_trunk, trunks_col::name)), "carrier");
    }
    EXPECT_EQ(body_of(call("POST", "edit_trunk/" + std::to_string(own_trunk), dadm(), R"({"name":"renamed"})")), "{}");
    EXPECT_EQ(text_of(trunks.get(own_trunk, trunks_col::name)), "renamed");
    EXPECT_EQ(trunks.get(own_trunk, trunks_col::domain).to_int(), domain);
    // An entry's owners are the server's: a change of them refuses the body.
    for (const std::string& owner : {"\"domain\":\"" + std::to_string(other_domain) + "\"",
                                     "\"user\":\"" + std::to_string(bob) + "\""}) {
        const std::string moved =
            call("POST", "edit_adrbook/" + std::to_string(own_entry), dadm(), "{" + owner + ",\"number\":\"556\"}");
        EXPECT_EQ(status_of(moved), "HTTP/1.1 403 Permission Denied") << owner;
        EXPECT_TRUE(has(body_of(moved), "the server keeps it")) << moved;
        EXPECT_EQ(text_of(adrbook.get(own_entry, adrbook_col::number)), "100");
    }
    EXPECT_EQ(body_of(call("POST", "edit_adrbook/" + std::to_string(own_entry), dadm(),
                           "{\"domain\":\"" + std::to_string(domain) + "\",\"user\":\"" + std::to_string(alice) +
                               "\",\"number\":\" 555 \"}")),
              "{}");
    EXPECT_EQ(text_of(adrbook.get(own_entry, adrbook_col::number)), " 555 ");
    EXPECT_EQ(adrbook.get(own_entry, adrbook_col::domain).to_int(), domain);
    EXPECT_EQ(adrbook.get(own_entry, adrbook_col::user).to_int(), alice);
    EXPECT_EQ(status_of(call("GET", "edit_trunk/" + std::to_string(own_trunk), basic("oadm", "other-pw"))),
              "HTTP/1.1 403 Permission Denied");
}

TEST_F(domain_resources, account_settings_merge_three_rows_and_write_back)
{
    const int ext = users.get(alice, users_col::id).to_int();
    extensions.set(ext, extensions_col::password, str("sip-secret"), false);
    extensions.set(ext, extensions_col::dnd, str("false"), false);
    users.set(alice, users_col::dial_plan, str("3"), false);
    const std::string shown = body_of(call("GET", "user_settings/40", dadm()));
    const json merged(value_of(shown));
    EXPECT_EQ(text_of(merged.member_string(str("dnd"))), "false") << shown;
    EXPECT_TRUE(merged.has_string(str("disabled")));
    EXPECT_TRUE(merged.has_string(str("display")));
    EXPECT_FALSE(has(shown, "sip-secret"));
    EXPECT_FALSE(has(shown, "alice-pw"));
    EXPECT_FALSE(has(shown, "\"password\""));
    // dial_plan once, from the account row.
    EXPECT_EQ(shown.find("\"dial_plan\""), shown.rfind("\"dial_plan\"")) << shown;

    // A limit is the system's to set: the request is refused with nothing
    // of it written.
    const std::string limit = call("POST", "user_settings/40", dadm(), R"({"dnd":"true","max_cdrs":"999"})");
    EXPECT_EQ(status_of(limit), "HTTP/1.1 403 Permission Denied");
    EXPECT_TRUE(has(body_of(limit), "max_cdrs")) << limit;
    EXPECT_EQ(text_of(extensions.get(ext, extensions_col::dnd)), "false");
    EXPECT_EQ(body_of(call("POST", "user_settings/40", dadm(),
                           R"({"dnd":"true","disabled":"true","type":"hunts","id":"1","display":"Alice A",)"
                           R"("password":"next-secret","name":"Alice"})")),
              "{}");
    EXPECT_EQ(text_of(extensions.get(ext, extensions_col::dnd)), "true");
    EXPECT_EQ(text_of(extensions.get(ext, extensions_col::password)), "next-secret");
    EXPECT_EQ(text_of(users.get(alice, users_col::disabled)), "");
    EXPECT_EQ(text_of(users.get(alice, users_col::type)), "extensions");
    EXPECT_EQ(users.get(alice, users_col::id).to_int(), ext);
    EXPECT_EQ(text_of(users.get(alice, users_col::max_cdrs)), "") << "a limit is the system's to set";
    const int alias = user_alias.find(user_alias_col::user, str(alice, 1));
    EXPECT_EQ(text_of(user_alias.get(alias, user_alias_col::display)), "Alice A");
    EXPECT_EQ(text_of(user_alias.get(alias, user_alias_col::name)), "alice") << "alias names are stored lower-cased";

    // Another domain's account is not this domain's: nothing read or written.
    const int carols = users.get(carol, users_col::id).to_int();
    EXPECT_EQ(status_of(call("GET", "user_settings/50", root())), "HTTP/1.1 404 notfound");
    // A change of no account of this domain is not reported as saved.
    EXPECT_EQ(status_of(call("POST", "user_settings/50", root(), R"({"dnd":"true","display":"x"})")),
              "HTTP/1.1 404 notfound");
    EXPECT_NE(text_of(extensions.get(carols, extensions_col::dnd)), "true");
    EXPECT_EQ(status_of(call("GET", "user_settings", dadm())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(call("GET", "user_settings/41", basic("oadm", "other-pw"))),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(call("DELETE", "user_settings/41", dadm())), "HTTP/1.1 404 notfound");
}

TEST_F(domain_resources, choosing_another_profile_drops_the_personal_button_list)
{
    const int ext = users.get(bob, users_col::id).to_int();
    const int personal = button_lists.add(false);
    button_lists.set(personal, button_lists_col::domain, str(domain, 1), false);
    button_lists.set(personal, button_lists_col::user, str(bob, 1), false);
    const int shared = button_lists.add(false);
    button_lists.set(shared, button_lists_col::domain, str(domain, 1), false);
    button_lists.set(shared, button_lists_col::name, str("reception"), false);
    extensions.set(ext, extensions_col::profile, str(personal, 1), false);
    call("POST", "user_settings/41", dadm(), "{\"profile\":\"" + std::to_string(personal) + "\"}");
    EXPECT_TRUE(button_lists.exists(personal));
    call("POST", "user_settings/41", dadm(), "{\"profile\":\"" + std::to_string(shared) + "\"}");
    EXPECT_FALSE(button_lists.exists(personal));
    EXPECT_TRUE(button_lists.exists(shared));
    EXPECT_EQ(extensions.get(ext, extensions_col::profile).to_int(), shared);
}

// The settings resource renames an account's alias by the rules of the alias
// resource: not to another domain's number, another alias of the domain or a
// global number its sender may not give; a refused name writes nothing.
TEST_F(domain_resources, account_settings_name_the_alias_only_as_the_alias_resource_allows)
{
    make_extension(other_domain, {"4930123456"});
    make_extension(domain, {"42"});
    ctrl_write_registry(setting::ani_dom_admin, str("false"), false);
    const int alias = user_alias.find(user_alias_col::domain, str(domain, 1), user_alias_col::name, str("40"));
    ASSERT_NE(alias, 0);
    const struct {
        std::string who;
        const char* name;
        const char* stored;  // null: refused, nothing written
    } cases[] = {
        {dadm(), "4930123456", nullptr},  // another tenant's number
        {dadm(), "42", nullptr},          // another alias of the domain
        {dadm(), "+4930999", nullptr},    // a global number without ani_dom_admin
        {root(), "+4930999", "+4930999"},
        {dadm(), "Desk40", "desk40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        user_alias.set(alias, user_alias_col::name, str("40"), false);
        user_alias.set(alias, user_alias_col::display, str(), false);
        const std::string answer = call("POST", "user_settings/40", c.who,
                                        std::string(R"({"display":"Front desk","name":")") + c.name + "\"}");
        const bool renamed = c.stored != nullptr;
        EXPECT_EQ(status_of(answer), renamed ? "HTTP/1.1 200 Ok" : "HTTP/1.1 403 Permission Denied") << answer;
        EXPECT_EQ(text_of(user_alias.get(alias, user_alias_col::name)), renamed ? c.stored : "40");
        EXPECT_EQ(text_of(user_alias.get(alias, user_alias_col::display)), renamed ? "Front desk" : "");
    }
}

// A row of another domain is answered as a name that is not there, a limit
// past what the requester may give as refused, each with its reason, and
// nothing of the request is written.
TEST_F(domain_resources, account_settings_refuse_rows_of_other_domains_and_limits_past_the_installation)
{
    ctrl_write_registry(setting::max_regs, str("5"), false);
    const int ext = users.get(bob, users_col::id).to_int();
    const int foreign_list = add_row(button_lists, other_domain, button_lists_col::name, "reception");
    const int own_list = add_row(button_lists, domain, button_lists_col::name, "reception");
    const int foreign_plan = add_row(dial_plan, other_domain, dial_plan_col::name, "vip");
    const int foreign_place = add_row(locations, other_domain, locations_col::name, "hq");
    const auto member = [](const char* name, int value) {
        return std::string("\"") + name + "\":\"" + std::to_string(value) + "\"";
    };
    const char* const not_found = "HTTP/1.1 404 notfound";
    const char* const refused = "HTTP/1.1 403 Permission Denied";
    const char* const saved = "HTTP/1.1 200 Ok";
    const struct {
        std::string who;
        std::string body;
        const char* status;
    } cases[] = {
        {dadm(), "{" + member("profile", foreign_list) + ",\"dnd\":\"true\"}", not_found},
        {dadm(), "{" + member("dial_plan", foreign_plan) + ",\"dnd\":\"true\"}", not_found},
        {dadm(), "{" + member("location", foreign_place) + ",\"dnd\":\"true\"}", not_found},
        {dadm(), "{" + member("max_regs", 6) + ",\"dnd\":\"true\"}", refused},
        {dadm(), "{\"max_regs\":\"-1\",\"dnd\":\"true\"}", refused},
        {root(), "{" + member("profile", foreign_list) + ",\"dnd\":\"true\"}", not_found},
        {dadm(), "{" + member("max_regs", 5) + "," + member("profile", own_list) + ",\"dnd\":\"true\"}", saved},
        {root(), "{" + member("max_regs", 50) + ",\"dnd\":\"true\"}", saved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        extensions.set(ext, extensions_col::dnd, str("false"), false);
        extensions.set(ext, extensions_col::profile, str(), false);
        extensions.set(ext, extensions_col::max_regs, str(), false);
        users.set(bob, users_col::dial_plan, str(), false);
        users.set(bob, users_col::location, str(), false);
        const std::string answer = call("POST", "user_settings/41", c.who, c.body);
        const bool written = c.status == saved;
        EXPECT_EQ(status_of(answer), c.status);
        EXPECT_EQ(text_of(extensions.get(ext, extensions_col::dnd)), written ? "true" : "false");
        if (!written) {
            EXPECT_TRUE(has(body_of(answer), "\"error\":")) << answer;
            EXPECT_EQ(text_of(extensions.get(ext, extensions_col::profile)), "");
            EXPECT_EQ(text_of(extensions.get(ext, extensions_col::max_regs)), "");
            EXPECT_EQ(text_of(users.get(bob, users_col::dial_plan)), "");
            EXPECT_EQ(text_of(users.get(bob, users_col::location)), "");
        }
    }
    EXPECT_EQ(text_of(extensions.get(ext, extensions_col::max_regs)), "50");
    locations.clear();
}

// A value of the wrong form (a word outside the column's list, a password
// or PIN the policy refuses) is answered 400 with the column and what it
// takes; nothing of the body is written. A stored value sent back is no
// change and is never refused.
TEST_F(domain_resources, account_settings_refuse_values_of_the_wrong_form_with_what_is_expected)
{
    ctrl_write_registry(setting::password_policy, str("medium"), false);
    const int ext = users.get(bob, users_col::id).to_int();
    extensions.set(ext, extensions_col::password, str("weak"), false);
    const struct {
        const char* body;
        const char* error;  // empty when saved
    } cases[] = {
        {R"({"dnd":"true","mb_enable":"maybe"})", "mb_enable: must be one of: true, false, fax"},
        {R"({"dnd":"true","web_pass":"123"})", "web_pass: too weak for the password policy"},
        {R"({"dnd":"true","mb_pin":"1111"})", "mb_pin: too simple for the PIN policy"},
        {R"({"dnd":"true","password":"weak","mb_enable":"fax"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        extensions.set(ext, extensions_col::dnd, str("false"), false);
        const std::string answer = call("POST", "user_settings/41", dadm(), c.body);
        const bool written = *c.error == '\0';
        EXPECT_EQ(status_of(answer), written ? "HTTP/1.1 200 Ok" : "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(text_of(extensions.get(ext, extensions_col::dnd)), written ? "true" : "false");
        if (!written) {
            EXPECT_TRUE(has(body_of(answer), std::string("{\"error\":\"") + c.error)) << answer;
        }
    }
    EXPECT_EQ(text_of(extensions.get(ext, extensions_col::mb_enable)), "fax");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
