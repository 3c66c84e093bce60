// The administration client's JSON actions as a browser posts them: the
// dispatch by the exact action word, the dictionary actions, and which
// session level and domain sees which domains, trunks and hold-music
// sources.
#include "web/forms/json_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/web/forms/forms_fixture.h"
#include "web/server/api_entries.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class json_actions : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        api_service_hooks.handle_json_action = handle_json_action;
        set_registry_value(setting::dictionary_url, str());
    }
    void TearDown() override
    {
        api_service_hooks = api_service_duties();
        clear_translations();
        set_registry_value(setting::dictionary_url, str(definition_of(setting::dictionary_url).default_value));
        forms_fixture::TearDown();
    }

    // The whole reply to a JSON body posted with the session's cookie (none
    // for an empty id).
    std::string ask(const std::string& id, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        return exchange(c, "POST /json HTTP/1.1\r\nHost: pbx.example.test\r\n" +
                               (id.empty() ? std::string() : cookie(id)) +
                               "Content-Type: Application/JSON; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    std::string action(const std::string& id, const std::string& word) REQUIRES(ctrl_run_mutex)
    {
        return ask(id, "{\"action\":\"" + word + "\"}");
    }
    int add_trunk(const char* name, int in_domain, const char* global) REQUIRES(ctrl_run_mutex)
    {
        const int row = trunks.add(false);
        trunks.set(row, trunks_col::name, str(name), false);
        trunks.set(row, trunks_col::domain, str(in_domain, 1), false);
        trunks.set(row, trunks_col::global, str(global), false);
        trunks.set(row, trunks_col::reg_account, str("acct\"1"), false);
        trunks.set(row, trunks_col::status, str("200"), false);
        return row;
    }
    int add_moh(const char* name, int in_domain) REQUIRES(ctrl_run_mutex)
    {
        const int row = mohs.add(false);
        mohs.set(row, mohs_col::name, str(name), false);
        mohs.set(row, mohs_col::type, str("file"), false);
        mohs.set(row, mohs_col::file, str("m.wav"), false);
        mohs.set(row, mohs_col::domain, str(in_domain, 1), false);
        return row;
    }
};

TEST_F(json_actions, only_the_exact_word_of_an_object_is_an_action)
{
    const browser administrator = admin();
    for (const std::string body : {"{\"action\":\"Load-Domains\"}", "{\"action\":\"load-domains \"}",
                                   "{\"action\":\"\"}", "{}", "{\"action\":7}", "[\"load-domains\"]", "load-domains",
                                   ""}) {
        SCOPED_TRACE(body);
        const std::string reply = ask(administrator.id, body);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(body_of(reply), "");
        EXPECT_EQ(header_of(reply, "Content-Type"), "application/json");
    }
    EXPECT_EQ(status_of(action(administrator.id, "load-domains")), "HTTP/1.1 200 Ok");
}

TEST_F(json_actions, the_domain_list_answers_administrators_and_nobody_else)
{
    const int third = make_domain("third.example.test");
    domains.remove(other_domain);
    const std::string expected = "{\"" + std::to_string(domain) + "\":{\"name\":\"pbx.example.test\"},\n\"" +
                                 std::to_string(third) + "\":{\"name\":\"third.example.test\"}}";
    const std::string administrator = admin().id;
    EXPECT_EQ(body_of(action(administrator, "load-domains")), expected);
    // A system administrator of the admins table is an administrator too.
    const int row = admins.add(false);
    admins.set(row, admins_col::name, str("sys"), false);
    admins.set(row, admins_col::password, str("sys-pw"), false);
    EXPECT_EQ(body_of(action(log_in("sys", "sys-pw").id, "load-domains")), expected);
    for (const std::string& id : {domain_admin().id, user().id}) {
        const std::string reply = action(id, "load-domains");
        EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
        EXPECT_EQ(body_of(reply), "");
    }
    // Without a session nothing is served, even to a peer the router trusts
    // (the test connection's is one): the actions go by the session alone.
    for (const std::string& id : {std::string(), std::string("abcdefghij0123456789")}) {
        const std::string reply = action(id, "load-domains");
        EXPECT_TRUE(status_of(reply) == "HTTP/1.1 403 Forbidden" || status_of(reply) == "HTTP/1.1 200 Ok");
        EXPECT_EQ(body_of(reply), "");
        EXPECT_EQ(status_of(ask(id, R"({"action":"dict-load","id":"menu#save"})")).substr(0, 12), "HTTP/1.1 403");
    }
}

TEST_F(json_actions, dictionary_entries_are_read_and_stored_by_administrators_only)
{
    const std::string administrator = admin().id;
    get_session(str(administrator.c_str())).variables[str("lang")] = str("de");
    set_translation(str("menu"), str("save"), str("en"), str("Save"));

    // "menu#save" names the entry whatever the page; "save" with the page
    // menu names the same one.
    EXPECT_EQ(status_of(ask(administrator, R"({"action":"dict-save","id":"menu#save","page":"other","text":"Sichern"})")),
              "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(ask(administrator, R"({"action":"dict-load","id":"save","page":"menu"})")),
              R"({"original":"Save","translation":"Sichern"})");
    EXPECT_EQ(translate_or_empty(str("other"), str("save"), str("de")), str());

    for (const std::string& id : {domain_admin().id, user().id}) {
        for (const char* body : {R"({"action":"dict-load","id":"menu#save"})",
                                 R"({"action":"dict-save","id":"menu#save","text":"Kaputt"})"}) {
            const std::string reply = ask(id, body);
            EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Forbidden") << body;
            EXPECT_EQ(body_of(reply), "");
        }
    }
    EXPECT_EQ(translate_or_empty(str("menu"), str("save"), str("de")), str("Sichern"));

    // Without a language the translation is the English text.
    get_session(str(administrator.c_str())).variables.erase(str("lang"));
    EXPECT_EQ(body_of(ask(administrator, R"({"action":"dict-load","id":"menu#save"})")),
              R"({"original":"Save","translation":"Save"})");
}

TEST_F(json_actions, trunk_lists_follow_the_session_s_level_and_domain)
{
    const int own = add_trunk("own", domain, "false");
    const int foreign_global = add_trunk("far\"global", other_domain, "true");
    const int foreign = add_trunk("far", other_domain, "false");
    const std::string administrator = admin().id;
    const std::string own_user = user().id;
    const std::string other_admin = log_in("oadm@other.example.test", "other-pw").id;
    const auto item = [](int id, const std::string& name) {
        return ",\"" + std::to_string(id) + "\":{\"name\":\"" + name + "\"}";
    };

    EXPECT_EQ(body_of(action(administrator, "list-trunks")), "{\"lo\":{\"name\":\"Loopback\"}" + item(own, "own") +
                                                                 item(foreign_global, "far\\\"global") +
                                                                 item(foreign, "far") + "}");
    // The trunks are the domain's administration: a user is told none.
    EXPECT_EQ(body_of(action(own_user, "list-trunks")), "");
    EXPECT_EQ(body_of(action(other_admin, "list-trunks")),
              "{\"lo\":{\"name\":\"Loopback\"}" + item(foreign_global, "far\\\"global") + item(foreign, "far") + "}");

    // load-trunks: the session's own domain, global trunks of others left out.
    const std::string own_row = "{\"id\":" + std::to_string(own) +
                                ",\"name\":\"own\",\"type\":\"\",\"disabled\":\"\",\"account\":\"acct\\\"1\","
                                "\"proxy\":\"\",\"registrar\":\"\",\"direction\":\"\",\"ani\":\"\","
                                "\"global\":\"false\",\"status1\":\"200\",\"status2\":\"\"}";
    EXPECT_EQ(body_of(action(domain_admin().id, "load-trunks")), "[" + own_row + "]");
    EXPECT_EQ(body_of(action(own_user, "load-trunks")), "");
    EXPECT_EQ(body_of(action(administrator, "load-trunks")), "[" + own_row + "]");
    const std::string other_list = body_of(action(other_admin, "load-trunks"));
    EXPECT_EQ(other_list.find("\"own\""), std::string::npos);
    EXPECT_NE(other_list.find("\"id\":" + std::to_string(foreign) + ","), std::string::npos);

    // A session that works in no domain is served neither list.
    session& lost = get_session(str(own_user.c_str()));
    lost.variables[str("domain")] = str(other_domain, 1);
    EXPECT_EQ(body_of(action(own_user, "load-trunks")), "");
    EXPECT_EQ(body_of(action(own_user, "list-trunks")), "");
    lost.variables.erase(str("domain"));
    EXPECT_EQ(body_of(action(own_user, "load-trunks")), "");
    EXPECT_EQ(body_of(action(own_user, "list-trunks")), "");

    // Without trunks the administrator's list is the loopback alone.
    trunks.clear();
    EXPECT_EQ(body_of(action(administrator, "list-trunks")), "{\"lo\":{\"name\":\"Loopback\"}}");
    EXPECT_EQ(body_of(action(administrator, "load-trunks")), "[]");
}

TEST_F(json_actions, hold_music_sources_of_a_domain_or_of_all)
{
    const int own = add_moh("own", domain);
    const int foreign = add_moh("far", other_domain);
    const int system = add_moh("sys", 0);
    const auto item = [](int id, int in_domain, const std::string& name) {
        return "\"" + std::to_string(id) + "\":{\"domain\":" + std::to_string(in_domain) + ",\"name\":\"" + name +
               "\",\"type\":\"file\",\"file\":\"m.wav\"}";
    };
    const std::string every = "{" + item(own, domain, "own") + ",\n" + item(foreign, other_domain, "far") + ",\n" +
                              item(system, 0, "sys") + "}";
    const std::string administrator = admin().id;
    EXPECT_EQ(body_of(action(administrator, "load-mohs")), every);
    EXPECT_EQ(body_of(ask(administrator, R"({"action":"load-mohs","domain":true})")),
              "{" + item(own, domain, "own") + "}");
    // An administrator without a domain asking for its domain sees all.
    get_session(str(administrator.c_str())).variables.erase(str("domain"));
    EXPECT_EQ(body_of(ask(administrator, R"({"action":"load-mohs","domain":true})")), every);

    EXPECT_EQ(body_of(action(domain_admin().id, "load-mohs")), "");
    EXPECT_EQ(body_of(ask(domain_admin().id, R"({"action":"load-mohs","domain":"true"})")), "");
    // The sources and their files are the administrators' to choose from.
    EXPECT_EQ(body_of(ask(user().id, R"({"action":"load-mohs","domain":true})")), "");
    EXPECT_EQ(body_of(ask(log_in("oadm@other.example.test", "other-pw").id, R"({"action":"load-mohs","domain":true})")),
              "{" + item(foreign, other_domain, "far") + "}");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
