// The AJAX commands: parameters from the query, the session gate, which
// builder each command calls with what, call control through SOAP, the
// template editor's domain rule, and the 404 of every command refused.
#include "web/server/ajax_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/net/access_list.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/web/server/api_test_connection.h"
#include "web/server/api_entries.h"
#include "web/server/session.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using api_test::body_of;
using api_test::header_of;
using api_test::status_of;
using api_test::test_connection;

// The builders called, one "name(argument|argument...)" per call.
std::string calls;

std::string text(const str& value)
{
    return text_of(value);
}

str note(const char* name, std::initializer_list<std::string> arguments)
{
    std::string line = std::string(name) + "(";
    bool first = true;
    for (const std::string& argument : arguments) {
        if (!first) line += "|";
        line += argument;
        first = false;
    }
    line += ")";
    calls += line;
    return value_of("<r>" + line + "</r>");
}

std::string number(int value)
{
    return std::to_string(value);
}

void install_builders()
{
    ajax_builder_hooks = {
        .ajax_verify_agents = [](const str& a, int d) { return note("verify_agents", {text(a), number(d)}); },
        .ajax_verify_extension = [](const str& e, int d) { return note("verify_extension", {text(e), number(d)}); },
        .ajax_verify_service_flag = [](const str& f, int d) { return note("verify_service_flag", {text(f), number(d)}); },
        .ajax_suggest_extensions = [](const str& p, int d) { return note("suggest_extensions", {text(p), number(d)}); },
        .ajax_suggest_attendants = [](const str& p, int d) { return note("suggest_attendants", {text(p), number(d)}); },
        .ajax_suggest_conferences = [](const str& p, int d) { return note("suggest_conferences", {text(p), number(d)}); },
        .ajax_suggest_service_flags = [](const str& p, int d) { return note("suggest_service_flags", {text(p), number(d)}); },
        .ajax_suggest_ivrnodes = [](const str& p, int d) { return note("suggest_ivrnodes", {text(p), number(d)}); },
        .ajax_speed_codes_in_use = [](const str& p, int d) { return note("speed_codes_in_use", {text(p), number(d)}); },
        .ajax_suggest_users = [](const str& p, int d, const str& a) { return note("suggest_users", {text(p), number(d), text(a)}); },
        .ajax_suggest_accounts = [](const str& p, int d, const str& a) { return note("suggest_accounts", {text(p), number(d), text(a)}); },
        .ajax_acd_agents = [](int q, session& s) { return note("acd_agents", {number(q), number(s.type)}); },
        .ajax_acd_calls = [](int q, session&, const str& f, const str& c, const str& r, const str& w) {
            return note("acd_calls", {number(q), text(f), text(c), text(r), text(w)});
        },
        .ajax_get_user_id = [](int d, const str& u) { return note("get_user_id", {number(d), text(u)}); },
        .ajax_get_user_type = [](int d, const str& u) { return note("get_user_type", {number(d), text(u)}); },
        .ajax_dialplan_test = [](int d, const str& p, const str& i) { return note("dialplan_test", {number(d), text(p), text(i)}); },
        .ajax_load_template = [](int d, int u, const str& p, bool def, int t, bool rm) {
            return note("load_template", {number(d), number(u), text(p), number(def), number(t), number(rm)});
        },
        .ajax_load_translation = [](const str& p, bool def, const str& l, int t) {
            return note("load_translation", {text(p), number(def), text(l), number(t)});
        },
    };
}

void record_soap(session& web_session, const str& body, int& code, str& reason, str& reply)
{
    calls += "soap(" + number(web_session.type) + "|" + text(body) + ")";
    code = 202;
    reason = str("Accepted");
    reply = str("<ok/>");
}

class ajax_commands : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        calls.clear();
        install_builders();
        api_service_hooks = api_service_duties{};
    }
    void TearDown() override
    {
        ajax_builder_hooks = ajax_builder_duties{};
        api_service_hooks = api_service_duties{};
        http_sessions.clear();
        bw_clear_all();
        accounts_fixture::TearDown();
    }

    // A session of the type working in domain 7 as account 42, watching
    // queue 12.
    session& make_session(session::session_t type, const char* id = "s1")
    {
        session& made = http_sessions[str(id)];
        made.type = type;
        made.variables[str("id")] = str("42");
        made.variables[str("domain")] = str("7");
        made.variables[str("queue")] = str("12");
        return made;
    }

    // Sends the command on a connection of that session and returns the reply.
    std::string command(const char* target, const char* session_id = "s1", const char* method = "GET",
                        const char* body = "") REQUIRES(ctrl_run_mutex)
    {
        test_connection client;
        client.request.set_session(str(session_id));
        handle_ajax_command(client.request, str(method), str(target), str(body));
        return client.reply();
    }
};

TEST_F(ajax_commands, parameters_come_from_the_query_alone_with_their_names_as_written)
{
    const struct {
        const char* target;
        std::map<std::string, std::string> parameters;
    } cases[] = {
        {"/ajax.htm?action=verify_extension&extension=201", {{"action", "verify_extension"}, {"extension", "201"}}},
        {"ajax.htm?Action=verify_agents", {{"Action", "verify_agents"}}},
        // A literal '=' in a value reads as ':', form coding is undone.
        {"ajax.htm?input=a=b&name=J%C3%BCrgen+M%2e", {{"input", "a:b"}, {"name", "J\xC3\xBCrgen M."}}},
        // The later of two wins; empty items and empty names are dropped.
        {"ajax.htm?&&a=1&&a=2&=x&b&", {{"a", "2"}, {"b", ""}}},
        // Everything after the first '?' is the query.
        {"ajax.htm?action=x?y=1", {{"action", "x?y:1"}}},
        {"ajax.htm", {}},
        {"ajax.htm?", {}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> found;
        for (const auto& [name, value] : ajax_parameters(str(c.target))) found[text(name)] = text(value);
        EXPECT_EQ(found, c.parameters) << c.target;
    }
}

TEST_F(ajax_commands, only_a_logged_in_session_is_served)
{
    const struct {
        const char* session_id;
        bool stored;
        session::session_t type;
        bool served;
    } cases[] = {
        {"s1", true, session::super_admin, true},   {"s1", true, session::system_admin, true},
        {"s1", true, session::domain_admin, true},  {"s1", true, session::user, true},
        // The lookups of the domain's administration answer its administrators
        // alone (see below), the rest any signed-in session.
        {"s1", true, session::not_logged_in, false}, {"", false, session::user, false},
        {"s9", false, session::user, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.session_id) + " type " + number(c.type));
        calls.clear();
        http_sessions.clear();
        if (c.stored) make_session(c.type, c.session_id);
        const std::string reply = command("ajax.htm?action=load_translation&page=x.htm", c.session_id);
        if (c.served) {
            const std::string call = "load_translation(x.htm|0||" + number(c.type) + ")";
            EXPECT_EQ(calls, call);
            EXPECT_EQ(body_of(reply), "<r>" + call + "</r>");
        } else {
            EXPECT_EQ(calls, "");
            EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found");
        }
    }
}

TEST_F(ajax_commands, each_command_calls_its_builder_with_its_parameters)
{
    make_session(session::system_admin);
    const struct {
        const char* query;
        const char* call;  // empty: refused with 404
    } cases[] = {
        {"action=verify_agents&accounts=40,41", "verify_agents(40,41|7)"},
        {"action=verify_extension&extension=2%2001+x", "verify_extension(2 01 x|7)"},
        {"action=verify_service_flag&service_flag=night", "verify_service_flag(night|7)"},
        // The first field set chooses the list, in a fixed order.
        {"action=search_suggest&conference=3&extension=2", "suggest_extensions(2|7)"},
        {"action=search_suggest&extension=&autoattendant=5", "suggest_attendants(5|7)"},
        {"action=search_suggest&ivr=i&conference=c", "suggest_conferences(c|7)"},
        {"action=search_suggest&serviceflag=s&ivr=i", "suggest_service_flags(s|7)"},
        {"action=search_suggest&speed=1&ivr=i", "suggest_ivrnodes(i|7)"},
        {"action=search_suggest&accounts=a&speed=1", "speed_codes_in_use(1|7)"},
        {"action=search_suggest&accounts=a&adrbook=b", "suggest_users(b|7|42)"},
        {"action=search_suggest&accounts=a", "suggest_accounts(a|7|42)"},
        {"action=search_suggest&extension=", ""},
        {"action=search_suggest", ""},
        // The queue is the session's, never the request's.
        {"action=acd_agents&queue=99", "acd_agents(12|1)"},
        {"action=acd_calls&f=1&c=2&r=3&w=4&queue=99", "acd_calls(12|1|2|3|4)"},
        {"action=get_user_id&user=bob", "get_user_id(7|bob)"},
        {"action=get_user_type&user=bob", "get_user_type(7|bob)"},
        {"action=dialplan_test&dialplan=main&input=a=b", "dialplan_test(7|main|a:b)"},
        {"action=load_translation&page=x.htm&default=true&lang=de", "load_translation(x.htm|1|de|1)"},
        {"action=load_translation&page=x.htm&default=TRUE", "load_translation(x.htm|0||1)"},
        // Action words and parameter names are compared as written.
        {"Action=verify_agents&accounts=40", ""},
        {"action=Verify_Agents&accounts=40", ""},
        {"action=unknown", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        calls.clear();
        const std::string reply = command(("ajax.htm?" + std::string(c.query)).c_str());
        EXPECT_EQ(calls, c.call) << c.query;
        if (*c.call) {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok") << c.query;
            EXPECT_EQ(header_of(reply, "Content-Type"), "text/xml") << c.query;
            EXPECT_EQ(body_of(reply), "<r>" + std::string(c.call) + "</r>") << c.query;
        } else {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found") << c.query;
        }
    }
}

TEST_F(ajax_commands, the_lookups_of_the_domains_administration_answer_its_administrators_alone)
{
    const char* const administration[] = {
        "action=verify_agents&accounts=40",          "action=verify_extension&extension=201",
        "action=verify_service_flag&service_flag=n", "action=search_suggest&extension=2",
        "action=search_suggest&speed=1",             "action=get_user_id&user=bob",
        "action=get_user_type&user=bob",             "action=dialplan_test&dialplan=main&input=9123",
    };
    const struct {
        session::session_t type;
        bool own_domain;
        bool hidden;
        bool served;
    } cases[] = {
        {session::super_admin, true, true, true},   {session::system_admin, true, false, true},
        {session::system_admin, true, true, false}, {session::domain_admin, true, false, true},
        {session::domain_admin, false, false, false}, {session::user, true, false, false},
    };
    const int domain = make_domain("pbx.example.test");
    const auto ask = [domain](const std::string& query) REQUIRES(ctrl_run_mutex) {
        test_connection client;
        client.request.set_session(str("s1"));
        client.request.domain = domain;
        handle_ajax_command(client.request, str("GET"), str("ajax.htm?") + str(query.c_str()), str());
        return client.reply();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + number(c.type) + (c.own_domain ? "" : " of another domain") + (c.hidden ? " hidden" : ""));
        domains.set(domain, domains_col::visible, str(c.hidden ? "false" : ""), false);
        session& web_session = make_session(c.type);
        web_session.variables[str("domain")] = str(c.own_domain ? domain : domain + 1, 1);
        for (const char* query : administration) {
            calls.clear();
            const std::string reply = ask(query);
            EXPECT_EQ(calls.empty(), !c.served) << query;
            EXPECT_EQ(status_of(reply), c.served ? "HTTP/1.1 200 Ok" : "HTTP/1.1 404 Not Found") << query;
        }
        // The account's own address book is searched for anyone.
        calls.clear();
        ask("action=search_suggest&adrbook=b");
        EXPECT_EQ(calls, "suggest_users(b|" + number(domain) + "|42)");
    }
}

TEST_F(ajax_commands, a_command_without_its_builder_or_queue_is_refused)
{
    session& web_session = make_session(session::user);
    ajax_builder_hooks = ajax_builder_duties{};
    for (const char* target : {"ajax.htm?action=verify_extension&extension=1", "ajax.htm?action=search_suggest&speed=1",
                               "ajax.htm?action=acd_calls", "ajax.htm?action=load_translation&page=x"})
        EXPECT_EQ(status_of(command(target)), "HTTP/1.1 404 Not Found") << target;

    install_builders();
    web_session.variables[str("queue")] = str("0");
    for (const char* target : {"ajax.htm?action=acd_agents&queue=12", "ajax.htm?action=acd_calls&queue=12"})
        EXPECT_EQ(status_of(command(target)), "HTTP/1.1 404 Not Found") << target;
    EXPECT_EQ(calls, "");
}

TEST_F(ajax_commands, watching_a_queue_keeps_the_session_alive)
{
    session& web_session = make_session(session::domain_admin);
    ASSERT_FALSE(web_session.expiry.pending());
    EXPECT_EQ(status_of(command("ajax.htm?action=acd_agents")), "HTTP/1.1 200 Ok");
    EXPECT_TRUE(web_session.expiry.pending());
}

TEST_F(ajax_commands, call_control_goes_to_soap_for_three_commands_posted_with_a_body)
{
    make_session(session::user);
    api_service_hooks.handle_soap_request = record_soap;
    const auto envelope = [](const std::string& requests) {
        return "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>" + requests +
               "</S:Body></S:Envelope>";
    };
    const struct {
        const char* method;
        const char* cmd;
        std::string body;
        bool served;
    } cases[] = {
        {"POST", "MakeCall", envelope("<makecall><callingDevice>40</callingDevice></makecall>"), true},
        {"POST", "ClearCall", envelope("<ns:ClearCall xmlns:ns=\"urn:x\"/>"), true},
        {"POST", "DirectedPickup", envelope("<DirectedPickup/>"), true},
        {"POST", "makecall", envelope("<makecall/>"), false},
        {"POST", "AnswerCall", envelope("<AnswerCall/>"), false},
        {"POST", "MakeCall", "", false},
        // The element decides what is done: it must be the command the page
        // named, and nothing besides it.
        {"POST", "MakeCall", envelope("<ClearCall/>"), false},
        {"POST", "ClearCall", envelope("<ClearCall/><setforwarding/>"), false},
        {"POST", "MakeCall", envelope(""), false},
        {"POST", "MakeCall", "<MakeCall/>", false},
        // A link or an image in someone else's page cannot place a call.
        {"GET", "MakeCall", envelope("<MakeCall/>"), false},
        {"HEAD", "MakeCall", envelope("<MakeCall/>"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.cmd + " " + c.body);
        calls.clear();
        const std::string reply =
            command(("ajax.htm?action=csta&cmd=" + std::string(c.cmd)).c_str(), "s1", c.method, c.body.c_str());
        if (c.served) {
            EXPECT_EQ(calls, "soap(3|" + c.body + ")");
            EXPECT_EQ(reply, "HTTP/1.1 202 Accepted\r\nContent-Type: application/xml\r\nContent-Length: 5\r\n\r\n<ok/>");
        } else {
            EXPECT_EQ(calls, "");
            EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found");
        }
    }
    api_service_hooks.handle_soap_request = nullptr;
    EXPECT_EQ(status_of(command("ajax.htm?action=csta&cmd=MakeCall", "s1", "POST", envelope("<MakeCall/>").c_str())),
              "HTTP/1.1 404 Not Found");
}

TEST_F(ajax_commands, templates_are_served_only_for_a_domain_the_session_administers)
{
    const int own = make_domain("own.example");
    const int other = make_domain("other.example");
    const int own_user = make_extension(own, {"40"});
    const int other_user = make_extension(other, {"50"});
    const std::string o = number(own), x = number(other), ou = number(own_user), xu = number(other_user);
    const struct {
        session::session_t type;
        std::string query;
        std::string call;  // empty: refused
    } cases[] = {
        // Without "domain" and "user": the connection's domain, the session's
        // account.
        {session::system_admin, "", "load_template(" + o + "|" + ou + "|p.htm|0|1|0)"},
        {session::super_admin, "&domain=" + x + "&user=" + xu + "&default=true&remove=true",
         "load_template(" + x + "|" + xu + "|p.htm|1|0|1)"},
        {session::system_admin, "&domain=0&user=0", "load_template(0|0|p.htm|0|1|0)"},
        {session::system_admin, "&domain=" + x, ""},
        {session::system_admin, "&user=" + xu, ""},
        {session::domain_admin, "&user=" + ou, "load_template(" + o + "|" + ou + "|p.htm|0|2|0)"},
        {session::domain_admin, "&domain=" + x + "&user=" + xu, ""},
        {session::domain_admin, "&domain=0&user=0", ""},
        {session::domain_admin, "&user=" + xu, ""},
        {session::user, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + number(c.type) + c.query);
        calls.clear();
        session& web_session = make_session(c.type);
        web_session.variables[str("domain")] = value_of(o);
        web_session.variables[str("id")] = value_of(ou);
        const std::string reply = command(("ajax.htm?action=load_template&page=p.htm" + c.query).c_str());
        EXPECT_EQ(calls, c.call);
        EXPECT_EQ(status_of(reply), c.call.empty() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 Ok");
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
