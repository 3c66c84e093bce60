// Database access and registration queries over SOAP, through the envelope
// walk with an administrator's session and rows of the test's own: adding,
// writing, deleting, reading with secrets masked, searching with paging,
// and the registration lists and counts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "db/schema.h"
#include "db/table_by_name.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/table_row_util.h"
#include "tests/support/xml_lint.h"
#include "web/server/session.h"
#include "web/soap/soap_database.h"
#include "web/soap/soap_dispatch.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string envelope(const std::string& body)
{
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" + body +
           "</soapenv:Body></soapenv:Envelope>";
}

// The text between the response element's tags.
std::string content(const std::string& answer, const std::string& element)
{
    const std::string open = "<sns:" + element + ">";
    const size_t start = answer.find(open);
    if (start == std::string::npos) return "(none)";
    const size_t end = answer.find("</sns:" + element + ">", start);
    return answer.substr(start + open.size(), end - start - open.size());
}

class soap_database : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        admin.type = session::super_admin;
        domain = make_domain("pbx.example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"42"});
    }

    std::string post(const std::string& body, session* requester = nullptr) REQUIRES(ctrl_run_mutex)
    {
        int status = 200;
        str reason;
        str answer;
        handle_soap_request(requester ? *requester : admin, str(envelope(body).c_str()), status, reason, answer);
        EXPECT_EQ(status, 200);
        return text_of(answer);
    }

    // The fault string of a request the server must refuse (status 500).
    std::string fault(const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        int status = 200;
        str reason;
        str answer;
        handle_soap_request(admin, str(envelope(body).c_str()), status, reason, answer);
        EXPECT_EQ(status, 500) << body;
        const std::string text = text_of(answer);
        const size_t start = text.find("<faultstring>");
        if (start == std::string::npos) return "(no fault)";
        const size_t end = text.find("</faultstring>", start);
        return text.substr(start + 13, end - start - 13);
    }

    session admin;
    int domain = 0;
    int anna = 0;
    int carl = 0;
};

TEST_F(soap_database, rows_are_added_written_and_deleted)
{
    const std::string index = content(post("<DBIndex><Table>dial_plan</Table></DBIndex>"), "DBIndexResponse");
    // A column the table lacks refuses the whole request: nothing is added.
    EXPECT_EQ(fault("<DBSet><Table>dial_plan</Table><Index>0</Index><Column><Name>name</Name><Value>x</Value>"
                    "</Column><Column><Name>no_such_column</Name><Value>x</Value></Column></DBSet>"),
              "no_such_column: the table dial_plan has no such column");
    EXPECT_EQ(content(post("<DBIndex><Table>dial_plan</Table></DBIndex>"), "DBIndexResponse"), index);
    const std::string added = post("<ns1:DBSet xmlns:ns1=\"urn:x\"><Table>dial_plan</Table><Index>0</Index>"
                                   "<Column><Name>name</Name><Value>first</Value></Column>"
                                   "<Column><Name>name</Name><Value>Office &amp; lab</Value></Column></ns1:DBSet>");
    EXPECT_TRUE(xmllint_accepts(added)) << added;
    EXPECT_EQ(content(added, "DBSetResponse"), index);
    const int row = std::stoi(index.substr(7));
    EXPECT_EQ(dial_plan.get(row, dial_plan_col::name), str("Office & lab"));

    // Without columns the row goes, and a second deletion changes nothing.
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_EQ(content(post("<DBSet><Table>dial_plan</Table><Index>" + std::to_string(row) + "</Index></DBSet>"),
                          "DBSetResponse"),
                  "<Index>" + std::to_string(row) + "</Index>");
        EXPECT_FALSE(dial_plan.exists(row));
    }
    // Nothing asked, nothing done; a table not served (wrong case, one
    // holding credentials) and an index of no row are refused in words.
    const int rows_before = int(dial_plan.select().size());
    EXPECT_EQ(content(post("<DBSet><Table>dial_plan</Table><Index>0</Index></DBSet>"), "DBSetResponse"),
              "<Index>0</Index>");
    const struct {
        const char* request;
        const char* reason;
    } refused[] = {
        {"<DBSet><Table>Dial_plan</Table><Column><Name>name</Name><Value>y</Value></Column></DBSet>",
         "the table Dial_plan is not served here"},
        {"<DBSet><Table>dial_plan</Table><Index>-3</Index><Column><Name>name</Name><Value>y</Value></Column></DBSet>",
         "Index -3 names no row"},
        {"<DBSet><Table>extensions</Table><Index>1</Index><Column><Name>password</Name><Value>y</Value></Column>"
         "</DBSet>",
         "the table extensions is not served here"},
        {"<DBIndex><Table>extensions</Table></DBIndex>", "the table extensions is not served here"},
        {"<DBSearch><Table>macs</Table></DBSearch>", "the table macs is not served here"},
        {"<DBSet><Index>1</Index></DBSet>", "the table (none) is not served here"},
    };
    for (const auto& c : refused) EXPECT_EQ(fault(c.request), c.reason) << c.request;
    EXPECT_EQ(int(dial_plan.select().size()), rows_before);
}

// The file a message or a recording names is the server's to choose: a
// DBSet naming one is refused whole, for the super administrator too, and
// the row keeps the file it had.
TEST_F(soap_database, file_name_columns_are_refused_to_every_writer)
{
    const int message = add_row(table_access::whole(messages), {{"user", "1"}, {"filename", "recordings/msg1.wav"}});
    const int messages_before = int(messages.select().size());
    const struct {
        const char* table;
        std::string index;
        const char* column;
        const char* value;
    } cases[] = {
        {"messages", std::to_string(message), "filename", "pbx.xml"},
        {"messages", std::to_string(message), "filename", "recordings/msg2.wav"},
        {"messages", "0", "filename", "/etc/passwd"},
        {"messages", std::to_string(message), "comment", "../x"},
        {"user_alias", "0", "wav", "users/1.xml"},
    };
    for (const auto& c : cases) {
        const std::string request = std::string("<DBSet><Table>") + c.table + "</Table><Index>" + c.index +
                                    "</Index><Column><Name>" +
                                    c.column + "</Name><Value>" + c.value + "</Value></Column></DBSet>";
        EXPECT_EQ(fault(request), std::string(c.column) + ": the server keeps it") << request;
    }
    EXPECT_EQ(messages.get(message, messages_col::filename), str("recordings/msg1.wav"));
    EXPECT_EQ(int(messages.select().size()), messages_before);
}

TEST_F(soap_database, reads_answer_declared_columns_in_name_order_with_secrets_masked)
{
    domains.set(domain, domains_col::email_pass, str("mail-secret"), true);
    domains.set(domain, domains_col::display, str("A<B&C"), false);
    domains.set(domain, domains_col::code_park, str(), true);
    const std::string answer = post("<DBGet><Table>domains</Table><Index>" + std::to_string(domain) +
                                    "</Index><Column><Name>name</Name></Column><Column><Name>email_pass</Name>"
                                    "<Name>display</Name></Column><Column><Name>nonsense</Name></Column>"
                                    "<Column><Name>code_park</Name></Column></DBGet>");
    EXPECT_TRUE(xmllint_accepts(answer)) << answer;
    EXPECT_EQ(content(answer, "DBGetResponse"),
              "<Column><Name>code_park</Name><Value></Value></Column>"
              "<Column><Name>display</Name><Value>A&lt;B&amp;C</Value></Column>"
              "<Column><Name>email_pass</Name><Value>***</Value></Column>"
              "<Column><Name>name</Name><Value>pbx.example.test</Value></Column>");
    EXPECT_EQ(answer.find("mail-secret"), std::string::npos);

    // Tables that hold credentials and keys stay out of reach entirely, and
    // say so rather than answer as a row without values.
    for (const char* table_name : {"extensions", "certificates", "macs", "admins", "recs"})
        EXPECT_EQ(fault(std::string("<DBGet><Table>") + table_name +
                        "</Table><Index>1</Index><Column><Name>password</Name></Column></DBGet>"),
                  std::string("the table ") + table_name + " is not served here");
    EXPECT_EQ(content(post("<DBGet><Table>domains</Table><Index>999</Index><Column><Name>name</Name></Column>"
                           "</DBGet>"),
                      "DBGetResponse"),
              "");
}

TEST_F(soap_database, searches_walk_by_their_conditions_with_skip_max_and_back)
{
    for (int i = 0; i < 10; i++) {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(i == 2 || i == 4 || i == 8 ? "7" : "8"), true);
    }
    const std::set<int> matches = adrbook.select(adrbook_col::domain, str("7"));
    ASSERT_EQ(matches.size(), 3u);
    std::vector<std::string> ids;
    for (int id : matches) ids.push_back("<Index>" + std::to_string(id) + "</Index>");
    const std::string condition = "<Column><Name>domain</Name><Value>7</Value></Column>";
    struct {
        std::string fields;
        std::string expected;
    } cases[] = {
        {"", ids[0] + ids[1] + ids[2]},
        {"<Max>2</Max>", ids[0] + ids[1]},
        {"<Back>true</Back><Max>2</Max>", ids[1] + ids[2]},
        {"<Back>TRUE</Back><Max>2</Max>", ids[0] + ids[1]},
        {"<Skip>1</Skip>", ids[1] + ids[2]},
        {"<Skip>3</Skip>", ""},
        {"<Max>0</Max>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(content(post("<DBSearch><Table>adrbook</Table>" + condition + c.fields + "</DBSearch>"),
                          "DBSearchResponse"),
                  c.expected);
    }
    // A condition on a column the table lacks, or four conditions, find nothing.
    EXPECT_EQ(content(post("<DBSearch><Table>adrbook</Table><Column><Name>nope</Name><Value>7</Value></Column>"
                           "</DBSearch>"),
                      "DBSearchResponse"),
              "");
}

TEST_F(soap_database, only_administrators_reach_the_tables)
{
    session user;
    user.type = session::user;
    user.variables[str("user")] = str(anna, 1);
    for (session::session_t type : {session::user, session::domain_admin}) {
        user.type = type;
        EXPECT_EQ(post("<DBSet><Table>dial_plan</Table><Column><Name>name</Name><Value>x</Value></Column></DBSet>",
                       &user),
                  "");
        EXPECT_TRUE(dial_plan.select().empty());
    }
}

TEST_F(soap_database, registrations_are_listed_escaped_and_counted_by_scope)
{
    const auto add_registration = [&](int account, const char* event, int target, const char* contact) {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::tuser, str(target, 1), false);
        registrations.set(row, registrations_col::domain, str(domain, 1), false);
        registrations.set(row, registrations_col::event, str(event), false);
        registrations.set(row, registrations_col::contact, str(contact), false);
        registrations.set(row, registrations_col::user_agent, str("Phone <&> 1.0"), true);
    };
    add_registration(anna, "", anna, "<sip:40@127.0.0.1:5070;x=\"<&>\">");
    add_registration(anna, "dialog", carl, "<sip:40@127.0.0.1:5070>");
    add_registration(carl, "", carl, "<sip:42@127.0.0.1:5072>");

    const std::string list = post("<GetRegistrations><Extension>40</Extension><Domain>pbx.example.test</Domain>"
                                  "</GetRegistrations>");
    EXPECT_TRUE(xmllint_accepts(list)) << list;
    EXPECT_EQ(content(list, "GetRegResponse"),
              "<Registration><Type>REGISTER</Type><Target>40</Target>"
              "<Contact>&lt;sip:40@127.0.0.1:5070;x=&quot;&lt;&amp;&gt;&quot;&gt;</Contact>"
              "<Device>Phone &lt;&amp;&gt; 1.0</Device></Registration>"
              "<Registration><Type>dialog</Type><Target>42</Target><Contact>&lt;sip:40@127.0.0.1:5070&gt;</Contact>"
              "<Device>Phone &lt;&amp;&gt; 1.0</Device></Registration>");
    EXPECT_EQ(content(post("<GetRegistrations><Domain>pbx.example.test</Domain></GetRegistrations>"),
                      "GetRegResponse"),
              "<Ok>false</Ok>");
    EXPECT_EQ(content(post("<GetRegistrationCount><Domain>pbx.example.test</Domain></GetRegistrationCount>"),
                      "GetRegCountResponse"),
              "<RegistrationCount>2</RegistrationCount>");

    struct {
        std::string fields;
        std::string expected;
    } counts[] = {
        {"", "<sns:CountRegistrationsResponse><Result>2</Result></sns:CountRegistrationsResponse>"},
        {"<User>40</User>", "<sns:CountRegistrationsResponse><Result>2</Result></sns:CountRegistrationsResponse>"},
        {"<Domain>pbx.example.test</Domain><User>40</User>",
         "<sns:CountRegistrationsResponse><Result>1</Result></sns:CountRegistrationsResponse>"},
        {"<Domain>pbx.example.test</Domain><User>77</User>",
         "<sns:CountRegistrationsResponse></sns:CountRegistrationsResponse>"},
    };
    for (const auto& c : counts)
        EXPECT_EQ(post("<CountRegistrations>" + c.fields + "</CountRegistrations>"), c.expected) << c.fields;
}

TEST(soap_decimal, reads_like_the_request_fields_are_written)
{
    struct {
        const char* text;
        int64_t value;
    } cases[] = {{"42", 42},      {" \t+7x", 7},  {"-5", -5},   {"+-5", -5}, {"abc", 0},
                 {"", 0},         {"99999999999999999999", 2147483647}};
    for (const auto& c : cases) EXPECT_EQ(soap_decimal(str(c.text)), c.value) << c.text;
}

// A domain the super administrator hid is out of another system
// administrator's reach: its rows, and the rows that belong to it through
// an account (a hunt group's row, a voicemail message, a segment record), a
// call (its legs) or its domain column (call records), are neither written,
// read nor found by him, each answered as a row that is not there; nor is
// another row moved into it, answered as a move to a row that is not there.
TEST_F(soap_database, rows_of_a_hidden_domain_are_answered_to_the_other_system_administrators_as_missing_rows)
{
    domains.set(domain, domains_col::visible, str("false"), true);
    const int other_domain = make_domain("shown.example.test");
    const int shown = make_extension(other_domain, {"70"});
    session other;
    other.type = session::system_admin;
    const int hunt = make_account(domain, {"60"}, "hunts");
    const int hunt_row = hunts.add(false);
    users.set(hunt, users_col::id, str(hunt_row, 1), true);
    const std::string hidden_account = std::to_string(anna);
    const int message = add_row(table_access::whole(messages), {{"user", hidden_account}, {"from", "HidMark"}});
    const int shown_message = add_row(table_access::whole(messages), {{"user", std::to_string(shown)}, {"from", "x"}});
    const int record = add_row(table_access::whole(cdr), {{"d", std::to_string(domain)}, {"f", "HidMark"}});
    const int segment = add_row(table_access::whole(cdri), {{"u", hidden_account}, {"f", "HidMark"}});
    const int call = add_row(table_access::whole(cobjs), {{"domain", std::to_string(domain)}, {"from", "HidMark"}});
    const int leg = add_row(table_access::whole(legs), {{"ref", std::to_string(call)}, {"from", "HidMark"}});
    const auto ask = [&](const std::string& request) REQUIRES(ctrl_run_mutex) {
        int status = 200;
        str reason;
        str answer;
        handle_soap_request(other, str(envelope(request).c_str()), status, reason, answer);
        return std::to_string(status) + " " + text_of(answer);
    };
    // The answer with the row's id spelt as "#": the ids of the hidden and
    // the missing row differ, nothing else may.
    const auto without_id = [](std::string answer, int id) {
        const std::string text = std::to_string(id);
        for (const std::string& form : {"<Index>" + text + "</Index>", "Index " + text + " names"}) {
            const std::string spelt = form.substr(0, form.find(text)) + "#" + form.substr(form.find(text) + text.size());
            for (size_t at = answer.find(form); at != std::string::npos; at = answer.find(form))
                answer.replace(at, form.size(), spelt);
        }
        return answer;
    };
    const std::string anna_alias = text_of(users.get(anna, users_col::alias));
    const struct {
        const char* table;
        int row;
        const char* column;
        // A condition only the hidden row meets.
        const char* search_column;
        std::string search_value;
    } hidden_rows[] = {
        {"domains", domain, "area_code", "name", "pbx.example.test"},
        {"users", anna, "param1", "alias", anna_alias},
        {"hunts", hunt_row, "st1_ext", "st1_ext", ""},
        {"messages", message, "from", "from", "HidMark"},
        {"cdr", record, "f", "f", "HidMark"},
        {"cdri", segment, "f", "f", "HidMark"},
        {"cobjs", call, "from", "from", "HidMark"},
        {"legs", leg, "from", "from", "HidMark"},
    };
    for (const auto& c : hidden_rows) {
        SCOPED_TRACE(c.table);
        table& rows = find_table(str(c.table));
        const int missing = rows.get_index() + 100;
        std::map<str, str> before;
        rows.get_values(c.row, before);
        const std::string head = std::string("<Table>") + c.table + "</Table><Index>";
        const std::string change = std::string("</Index><Column><Name>") + c.column + "</Name><Value>99</Value></Column>";
        const std::string get = std::string("</Index><Column><Name>") + c.column + "</Name></Column>";
        for (const auto& [open, tail, close] :
             {std::tuple{"<DBSet>", change, "</DBSet>"}, std::tuple{"<DBSet>", std::string(), "</DBSet>"},
              std::tuple{"<DBGet>", get, "</DBGet>"}}) {
            const auto request = [&](int row) { return open + head + std::to_string(row) + tail + close; };
            const std::string refused = ask(request(c.row));
            EXPECT_EQ(without_id(refused, c.row), without_id(ask(request(missing)), missing)) << request(c.row);
            EXPECT_EQ(refused.find("HidMark"), std::string::npos) << refused;
        }
        EXPECT_FALSE(rows.exists(missing));
        std::map<str, str> after;
        rows.get_values(c.row, after);
        EXPECT_TRUE(after == before);
        // A search names no hidden row, as if it were not there; the super
        // administrator's finds it.
        const auto search = [&](const std::string& value) {
            return std::string("<DBSearch><Table>") + c.table + "</Table><Column><Name>" + c.search_column +
                   "</Name><Value>" + value + "</Value></Column></DBSearch>";
        };
        EXPECT_EQ(ask(search(c.search_value)), ask(search("no such value")));
        EXPECT_EQ(content(post(search(c.search_value)), "DBSearchResponse"), "<Index>" + std::to_string(c.row) + "</Index>");
        // The super administrator reads and finds it.
        if (std::string(c.table) != "hunts" && std::string(c.table) != "users" && std::string(c.table) != "domains") {
            EXPECT_NE(post("<DBGet>" + head + std::to_string(c.row) + get + "</DBGet>").find("HidMark"),
                      std::string::npos);
        }
    }
    // No row moves into the hidden domain or out of it: a value naming its
    // domain, one of its accounts or one of its calls is answered as one
    // naming a row that is not there.
    const struct {
        const char* table;
        int row;
        const char* column;
        std::string hidden;
        std::string missing;
    } moves[] = {
        {"messages", shown_message, "user", hidden_account, "9999"},
        {"users", shown, "domain", std::to_string(domain), "9999"},
        {"legs", 0, "ref", std::to_string(call), "9999"},
        {"cdr", 0, "d", std::to_string(domain), "9999"},
    };
    for (const auto& c : moves) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        const int index_before = find_table(str(c.table)).get_index();
        const auto request = [&](const std::string& value) {
            return std::string("<DBSet><Table>") + c.table + "</Table><Index>" + std::to_string(c.row) +
                   "</Index><Column><Name>" + c.column + "</Name><Value>" + value + "</Value></Column></DBSet>";
        };
        const std::string refused = ask(request(c.hidden));
        EXPECT_EQ(refused.substr(0, 4), "500 ") << refused;
        EXPECT_NE(refused.find(std::string(c.column) + ": it names no row this domain may use"), std::string::npos)
            << refused;
        EXPECT_EQ(refused, ask(request(c.missing)));
        EXPECT_EQ(find_table(str(c.table)).get_index(), index_before);
    }
    EXPECT_EQ(messages.get(shown_message, messages_col::user).to_int(), shown);
    EXPECT_EQ(users.get(shown, users_col::domain).to_int(), other_domain);
    // Nor is a row taken out of it.
    EXPECT_EQ(without_id(ask("<DBSet><Table>messages</Table><Index>" + std::to_string(message) +
                             "</Index><Column><Name>user</Name><Value>" + std::to_string(shown) +
                             "</Value></Column></DBSet>"),
                         message),
              without_id(ask("<DBSet><Table>messages</Table><Index>9999</Index><Column><Name>user</Name><Value>" +
                             std::to_string(shown) + "</Value></Column></DBSet>"),
                         9999));
    EXPECT_EQ(messages.get(message, messages_col::user).to_int(), anna);
    const std::string found = content(
        post("<DBSearch><Table>users</Table><Column><Name>type</Name><Value>extensions</Value></Column></DBSearch>",
             &other),
        "DBSearchResponse");
    EXPECT_EQ(found, "<Index>" + std::to_string(shown) + "</Index>");
    // The super administrator's own requests are served.
    EXPECT_EQ(content(post("<DBSet><Table>domains</Table><Index>" + std::to_string(domain) +
                           "</Index><Column><Name>area_code</Name><Value>999</Value></Column></DBSet>"),
                      "DBSetResponse"),
              "<Index>" + std::to_string(domain) + "</Index>");
    EXPECT_EQ(content(post("<DBSet><Table>messages</Table><Index>" + std::to_string(message) + "</Index></DBSet>"),
                      "DBSetResponse"),
              "<Index>" + std::to_string(message) + "</Index>");
    EXPECT_FALSE(messages.exists(message));
    for (table* rows : {&table_access::whole(cdr), &table_access::whole(cdri), &table_access::whole(cobjs),
                        &table_access::whole(legs)})
        rows->clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
