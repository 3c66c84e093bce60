// Saving a trunk from its form: the name rules, duplicates within a domain,
// a new trunk's identifier and first dial plan, the header defaults, the one
// SetupTrunk of every save, the refusal of a trunk id that is no row of the
// session's domain, and the edit page's variables.
#include "web/trunks/trunk_save.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/web/trunks/trunk_fixture.h"

namespace trunk_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class trunk_save_test : public trunk_fixture {
protected:
    static std::map<str, str> form(std::initializer_list<std::pair<const char*, const char*>> fields)
    {
        std::map<str, str> result;
        for (const auto& [name, value] : fields) result[str(name)] = str(value);
        return result;
    }
};

// A registrar or outbound proxy whose port is no port (the web port plus
// 65536, signed) is refused in words before anything is written, on a new
// trunk and on a stored one; a stored value posted back is no change.
TEST_F(trunk_save_test, a_registrar_or_proxy_whose_port_is_no_port_writes_nothing)
{
    const struct {
        const char* field;
        const char* value;
    } cases[] = {
        {"reg_registrar", "127.0.0.1:93616"},
        {"outbound_proxy", "sip:127.0.0.1:-37456;transport=tcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        trunks.clear();
        clear_srv_queue();
        session web_session = in_domain(domain);
        auto fields = form({{"name", "Carrier"}, {"type", "gateway"}, {c.field, c.value}});
        EXPECT_EQ(save_trunk(web_session, fields), trunk_save_result::bad_address);
        EXPECT_EQ(text_of(web_session.variable("write_refused_column")), c.field);
        EXPECT_NE(text_of(web_session.variable("write_refused")).find("not a number from 1 to 65535"),
                  std::string::npos);
        EXPECT_TRUE(trunks.select().empty());
        EXPECT_EQ(srv_queue_size(), 0);

        auto good = form({{"name", "Carrier"}, {"type", "gateway"}, {c.field, "192.0.2.9:5080"}});
        session other = in_domain(domain);
        ASSERT_EQ(save_trunk(other, good), trunk_save_result::saved);
        const int id = good[str("trunk")].to_int();
        auto bad = form({{"name", "Carrier"}, {"trunk", text_of(good[str("trunk")]).c_str()}, {c.field, c.value}});
        EXPECT_EQ(save_trunk(other, bad), trunk_save_result::bad_address);
        EXPECT_EQ(column(id, trunks.column_named(str(c.field)).value()), "192.0.2.9:5080");
    }
}

TEST_F(trunk_save_test, names_are_trimmed_and_checked_before_anything_is_written)
{
    struct name_case {
        const char* posted;
        bool saved;
        const char* stored_or_tname;
    };
    const name_case cases[] = {
        {" Carrier 1\r\n", true, "Carrier 1"}, {"a+b-c.d/e_f", true, "a+b-c.d/e_f"},
        {"sip@carrier", false, "sip@carrier"}, {"line#2", false, "line#2"},
        {"Tr\xc3\xbcnk", false, "Tr\xc3\xbcnk"}, {" \t\r\n", false, ""},
        {"a<b>", false, "a<b>"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.posted);
        trunks.clear();
        clear_srv_queue();
        session web_session = in_domain(domain);
        auto fields = form({{"name", c.posted}, {"type", "gateway"}});
        const trunk_save_result result = save_trunk(web_session, fields);
        if (c.saved) {
            ASSERT_EQ(result, trunk_save_result::saved);
            const int id = text_of(fields[str("trunk")]).empty() ? 0 : fields[str("trunk")].to_int();
            ASSERT_GT(id, 0);
            EXPECT_EQ(column(id, trunks_col::name), c.stored_or_tname);
            EXPECT_EQ(setups().size(), 1u);
        } else {
            EXPECT_EQ(result, trunk_save_result::bad_name);
            EXPECT_EQ(text_of(web_session.variable("dom_name")), "true");
            EXPECT_EQ(text_of(web_session.variable("tname")), c.stored_or_tname);
            EXPECT_TRUE(trunks.select().empty());
            EXPECT_EQ(srv_queue_size(), 0);
        }
    }
}

TEST_F(trunk_save_test, a_new_trunk_gets_its_id_uuid_domain_and_the_domains_first_dial_plan)
{
    session web_session = in_domain(domain);
    auto first = form({{"name", "one"}, {"type", "register"}, {"reg_registrar", "127.0.0.2:5070"}});
    ASSERT_EQ(save_trunk(web_session, first), trunk_save_result::saved);
    const int id = first[str("trunk")].to_int();
    ASSERT_TRUE(trunks.exists(id));
    EXPECT_EQ(column(id, trunks_col::domain), std::to_string(domain));
    EXPECT_TRUE(
        std::regex_match(column(id, trunks_col::uuid),
                         std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << column(id, trunks_col::uuid);
    EXPECT_EQ(column(id, trunks_col::hf), "{trunk}");
    EXPECT_EQ(column(id, trunks_col::hru), "{request-uri}");
    EXPECT_EQ(column(id, trunks_col::ht), "{request-uri}");

    const int plan = dial_plan.find(dial_plan_col::domain, str(domain, 1));
    ASSERT_GT(plan, 0);
    EXPECT_EQ(text_of(dial_plan.get(plan, dial_plan_col::name)), "Default");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::default_dialplan)), std::to_string(plan));
    const auto entries = dial_plan_entry.select(dial_plan_entry_col::id, str(plan, 1));
    ASSERT_EQ(entries.size(), 1u);
    const int entry = *entries.begin();
    EXPECT_EQ(text_of(dial_plan_entry.get(entry, dial_plan_entry_col::preference)), "100");
    EXPECT_EQ(text_of(dial_plan_entry.get(entry, dial_plan_entry_col::pattern)), "*");
    EXPECT_EQ(text_of(dial_plan_entry.get(entry, dial_plan_entry_col::trunk)), std::to_string(id));

    const auto posted = setups();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(element(posted[0], "Name"), std::to_string(id));
    EXPECT_EQ(element(posted[0], "TrunkName"), "one");
    EXPECT_EQ(element(posted[0], "Registrar"), "127.0.0.2:5070");

    // The second trunk of the domain leaves its dial plan alone; trunk
    // UUIDs differ.
    auto second = form({{"name", "two"}, {"type", "gateway"}});
    ASSERT_EQ(save_trunk(web_session, second), trunk_save_result::saved);
    EXPECT_EQ(dial_plan.select().size(), 1u);
    EXPECT_EQ(dial_plan_entry.select().size(), 1u);
    EXPECT_NE(column(second[str("trunk")].to_int(), trunks_col::uuid), column(id, trunks_col::uuid));
}

TEST_F(trunk_save_test, a_name_is_unique_within_its_domain_only)
{
    const int mine = add_trunk(domain, "carrier");
    const int other = add_trunk(domain, "backup");
    add_trunk(other_domain, "elsewhere");
    session web_session = in_domain(domain);

    auto duplicate = form({{"name", "carrier"}});
    EXPECT_EQ(save_trunk(web_session, duplicate), trunk_save_result::name_in_use);
    EXPECT_EQ(text_of(web_session.variable("dom_exists")), "true");
    EXPECT_EQ(text_of(web_session.variable("name")), "carrier");
    EXPECT_EQ(trunks.select().size(), 3u);

    const std::string other_id = std::to_string(other);
    auto rename = form({{"name", "carrier"}, {"trunk", other_id.c_str()}});
    EXPECT_EQ(save_trunk(web_session, rename), trunk_save_result::name_in_use);
    EXPECT_EQ(column(other, trunks_col::name), "backup");

    // Its own name is no duplicate, and a later save clears the flags.
    const std::string mine_id = std::to_string(mine);
    auto same = form({{"name", "carrier"}, {"trunk", mine_id.c_str()}, {"type", "proxy"}});
    EXPECT_EQ(save_trunk(web_session, same), trunk_save_result::saved);
    EXPECT_EQ(column(mine, trunks_col::type), "proxy");
    EXPECT_EQ(text_of(web_session.variable("dom_exists")), "");
    EXPECT_EQ(web_session.variables.count(str("name")), 0u);

    session there = in_domain(other_domain);
    auto same_elsewhere = form({{"name", "carrier"}});
    EXPECT_EQ(save_trunk(there, same_elsewhere), trunk_save_result::saved);
}

TEST_F(trunk_save_test, absent_fields_keep_their_column_except_the_header_templates)
{
    const int id = add_trunk(domain, "carrier",
                             {{trunks_col::hf, "{from}"},
                              {trunks_col::hru, "x"},
                              {trunks_col::reg_pass, "secret"},
                              {trunks_col::global, "true"},
                              {trunks_col::reg_account, "old"},
                              {trunks_col::status, "200 OK"},
                              {trunks_col::uuid, "urn:uuid:kept"}});
    session web_session = in_domain(domain);
    const std::string id_text = std::to_string(id);
    auto fields = form({{"name", "carrier"}, {"trunk", id_text.c_str()}, {"reg_account", ""}, {"reg_global", "false"}});
    ASSERT_EQ(save_trunk(web_session, fields), trunk_save_result::saved);
    EXPECT_EQ(column(id, trunks_col::hf), "{trunk}");
    EXPECT_EQ(column(id, trunks_col::hru), "{request-uri}");
    EXPECT_EQ(column(id, trunks_col::reg_pass), "secret");
    EXPECT_EQ(column(id, trunks_col::reg_account), "");
    // Sharing is not the domain administrator's to change.
    EXPECT_EQ(column(id, trunks_col::global), "true");
    EXPECT_EQ(column(id, trunks_col::status), "200 OK");
    EXPECT_EQ(column(id, trunks_col::uuid), "urn:uuid:kept");
    EXPECT_EQ(column(id, trunks_col::domain), std::to_string(domain));

    auto cleared = form({{"name", "carrier"}, {"trunk", id_text.c_str()}, {"reg_pass", ""}});
    ASSERT_EQ(save_trunk(web_session, cleared), trunk_save_result::saved);
    EXPECT_EQ(column(id, trunks_col::reg_pass), "");
    EXPECT_EQ(setups().size(), 2u);
}

TEST_F(trunk_save_test, a_trunk_id_outside_the_sessions_domain_is_never_written_nor_created)
{
    const int theirs = add_trunk(other_domain, "theirs", {{trunks_col::type, "register"}});
    session web_session = in_domain(domain);
    for (const std::string& id : {std::to_string(theirs), std::string("77"), std::string("x")}) {
        SCOPED_TRACE(id);
        auto fields = form({{"name", "taken"}, {"trunk", id.c_str()}, {"type", "gateway"}});
        EXPECT_EQ(save_trunk(web_session, fields), trunk_save_result::not_in_domain);
    }
    // A new trunk needs a domain to live in.
    for (const int nowhere : {0, 99}) {
        session outside = in_domain(nowhere);
        auto fields = form({{"name", "new"}, {"type", "gateway"}});
        EXPECT_EQ(save_trunk(outside, fields), trunk_save_result::not_in_domain) << nowhere;
    }
    EXPECT_TRUE(dial_plan.select().empty());
    EXPECT_FALSE(trunks.exists(77));
    EXPECT_EQ(trunks.select().size(), 1u);
    EXPECT_EQ(column(theirs, trunks_col::name), "theirs");
    EXPECT_EQ(column(theirs, trunks_col::type), "register");
    EXPECT_EQ(srv_queue_size(), 0);
}

TEST_F(trunk_save_test, the_edit_page_gets_the_rows_values_but_never_its_password)
{
    const int id = add_trunk(domain, "carrier",
                             {{trunks_col::type, "register"},
                              {trunks_col::global, "true"},
                              {trunks_col::reg_pass, "secret"},
                              {trunks_col::codest, "42"},
                              {trunks_col::reg_registrar, "sip.example"},
                              {trunks_col::uuid, "urn:uuid:x"}});
    session web_session = in_domain(domain);
    load_trunk_variables(web_session, str(id, 1));
    EXPECT_EQ(text_of(web_session.variable("trunk")), std::to_string(id));
    EXPECT_EQ(text_of(web_session.variable("tname")), "carrier");
    EXPECT_EQ(text_of(web_session.variable("reg_global")), "true");
    EXPECT_EQ(text_of(web_session.variable("type")), "register");
    EXPECT_EQ(text_of(web_session.variable("reg_registrar")), "sip.example");
    EXPECT_EQ(text_of(web_session.variable("codest")), "42");
    for (const char* hidden : {"reg_pass", "uuid", "status", "minor"})
        EXPECT_EQ(web_session.variables.count(str(hidden)), 0u) << hidden;

    load_trunk_variables(web_session, str("999"));
    EXPECT_EQ(text_of(web_session.variable("trunk")), "999");
    EXPECT_EQ(text_of(web_session.variable("tname")), "");
    EXPECT_EQ(text_of(web_session.variable("type")), "");
}

// A trunk shared with every domain is the system administrators' to make:
// a domain administrator's form leaves the choice as it is stored.
TEST_F(trunk_save_test, only_a_system_administrator_shares_a_trunk_with_every_domain)
{
    const struct {
        session::session_t type;
        const char* stored;
        const char* posted;
        const char* kept;
    } cases[] = {
        {session::domain_admin, "false", "true", "false"},
        {session::domain_admin, "true", "false", "true"},
        {session::system_admin, "false", "true", "true"},
        {session::super_admin, "true", "false", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " -> " + c.posted + " by " + std::to_string(int(c.type)));
        trunks.clear();
        const int id = add_trunk(domain, "carrier", {{trunks_col::global, c.stored}});
        session web_session = in_domain(domain);
        web_session.type = c.type;
        const std::string id_text = std::to_string(id);
        auto posted = form({{"name", "carrier"}, {"trunk", id_text.c_str()}, {"reg_global", c.posted}});
        ASSERT_EQ(save_trunk(web_session, posted), trunk_save_result::saved);
        EXPECT_EQ(column(id, trunks_col::global), c.kept);
    }
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace trunk_test
