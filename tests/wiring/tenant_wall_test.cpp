// The wall between two tenants of a started server, tried as a hostile
// tenant would: domain A's administrator points A's rows at B's trunk, dial
// plan, location, hold music, button list and account through REST, the
// pages (settings, dial-plan entries and text, new accounts, CSV import,
// bulk update) and SOAP, and each attempt is refused with its reason and
// leaves the row files as they were. The columns an administrator may not
// write come from the schema's rule table, not from a list of the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "db/column_rules.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the tenant wall test needs the packed web files"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
const std::string rest_a = base + "/rest/domain/pbx.example.test/";
const std::string rest_b = base + "/rest/domain/other.example.test/";
const std::string super_password = "wall-Root-Pw7";

// Every row of B that A could name is row 2 of its table (B's account is
// users row 3); A's own are row 1, and trunk 3 is B's, shared by a system
// administrator.
const char* const watched_tables[] = {"domains",   "users",    "extensions", "user_alias", "trunks",
                                      "dial_plan", "dial_plan_entry", "locations", "mohs", "button_lists"};

class tenant_wall : public namespace_suite<tenant_wall> {
public:
    static constexpr const char* namespace_tag = "tenantwall";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_tenant_with_extension(dir);
            write_table_rows(dir, "admins",
                             {"<row><name>adma</name><domain>1</domain><password>dom-Pw7x</password></row>",
                              "<row><name>admb</name><domain>2</domain><password>oth-Pw7x</password></row>"});
            write_table_rows(dir, "trunks",
                             {"<row><name>carrier-a</name><type>gateway</type><domain>1</domain><dis>true</dis></row>",
                              "<row><name>carrier-b</name><type>gateway</type><domain>2</domain><dis>true</dis></row>",
                              "<row><name>shared-b</name><type>gateway</type><domain>2</domain><dis>true</dis>"
                              "<global>true</global></row>"});
            write_table_rows(dir, "dial_plan",
                             {"<row><name>PlanA</name><domain>1</domain></row>",
                              "<row><name>PlanB</name><domain>2</domain></row>"});
            write_table_rows(dir, "dial_plan_entry",
                             {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>9*</pattern></row>"});
            write_table_rows(dir, "locations",
                             {"<row><name>hq-a</name><domain>1</domain></row>",
                              "<row><name>hq-b</name><domain>2</domain></row>"});
            write_table_rows(dir, "mohs",
                             {"<row><name>music-a</name><type>wav</type><domain>1</domain></row>",
                              "<row><name>music-b</name><type>wav</type><domain>2</domain></row>"});
            write_table_rows(dir, "button_lists",
                             {"<row><name>desk-a</name><domain>1</domain></row>",
                              "<row><name>desk-b</name><domain>2</domain></row>"});
        };
        return pbx.start_web(*ns, "<pw_user>admin</pw_user><pw_pass>" + text_of(md5_hex(value_of(super_password))) +
                                      "</pw_pass><pnp_open_on_creation>false</pnp_open_on_creation>"
                                      "<soap_trusted_ip>127.0.0.1</soap_trusted_ip><ani_dom_admin>false</ani_dom_admin>");
    }

    // Every row file of the watched tables, by path.
    std::map<std::string, std::string> rows() const
    {
        std::map<std::string, std::string> all;
        for (const char* table : watched_tables) {
            const std::filesystem::path folder = pbx.dir / table;
            if (!std::filesystem::exists(folder)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                all[std::string(table) + "/" + entry.path().filename().string()] = read_text(entry.path());
        }
        return all;
    }

    static std::string status_of(const std::string& output) { return output.substr(output.rfind('\n') + 1); }
    static std::string body_of(const std::string& output) { return output.substr(0, output.rfind('\n')); }

    // curl as A's (or B's) administrator on the REST root of that domain:
    // the body, then a line with the status.
    std::string rest(const std::string& who, const std::string& tail, const std::string& body)
    {
        const bool a = who == "adma";
        return ns->run("curl -s --max-time 20 -u " + who + ":" + (a ? "dom-Pw7x" : "oth-Pw7x") +
                       " -w '\\n%{http_code}' -X POST -H 'Content-Type: application/json' --data '" + body + "' '" +
                       (a ? rest_a : rest_b) + tail + "'");
    }
    // A page's form posted with the session's cookie and token.
    std::string form(const std::string& page, const std::string& fields)
    {
        // A changed form is answered by a redirect to its page, which a
        // browser follows with a GET.
        return curl_with_jar(*ns, jar, "-L -F token=" + token + " " + fields + " " + base + "/" + page);
    }
    std::string file_of(const std::string& name, const std::string& content)
    {
        const std::filesystem::path path = pbx.folder.folder / name;
        write_text(path, content);
        return path.string();
    }
    // A SOAP request from the trusted address, as the installation's own
    // programs send it (they act as the super administrator).
    std::string soap(const std::string& request)
    {
        const std::string file = file_of("soap.xml", "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                                                     "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                                     "<SOAP-ENV:Body>" +
                                                         request + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
        return ns->run("curl -s --max-time 20 -w '\\n%{http_code}' -H 'Content-Type: text/xml' --data-binary @" + file +
                       " " + base + "/soap");
    }

    started_pbx pbx;
    std::string jar;
    std::string token;
};

TEST_F(tenant_wall, every_face_refuses_a_link_to_another_tenants_row_and_changes_nothing)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    jar = (pbx.folder.folder / "adma.jar").string();
    token = log_in_for_token(*ns, jar, base, "adma", "dom-Pw7x", "/dom_settings.htm");
    ASSERT_EQ(token.size(), 20u) << read_text(pbx.log);
    // The dial-plan page edits the plan its address names.
    curl_with_jar(*ns, jar, "-o /dev/null '" + base + "/dom_dialplan_edit.htm?dialplan=1'");
    const std::map<std::string, std::string> before = rows();

    enum class face { rest, page, soap };
    const struct {
        face through;
        const char* what;
        std::string request;  // REST: tail and body split at '|'; page: page and fields at '|'
        const char* status;   // REST and SOAP
        const char* shown;    // what the answer must carry
    } cases[] = {
        {face::rest, "default plan", "settings|{\"default_dialplan\":\"2\"}", "404", "default_dialplan"},
        {face::rest, "hold music", "settings|{\"moh\":\"2\"}", "404", "moh"},
        {face::rest, "emergency location", "settings|{\"default_location\":\"2\"}", "404", "default_location"},
        {face::rest, "new entry on B's trunk", "edit_dialplan/1|{\"trunk_0\":\"2\",\"pattern_0\":\"8*\"}", "404",
         "trunk_0"},
        {face::rest, "stored entry moved to B's trunk", "edit_dialplan/1|{\"trunk_1\":\"2\",\"pattern_1\":\"9*\"}",
         "404", "trunk_1"},
        {face::rest, "service flag of B's account",
         "edit_dialplan/1|{\"trunk_0\":\"1\",\"pattern_0\":\"7*\",\"sf_0\":\"3\"}", "404", "sf_0"},
        {face::rest, "plan shared by its domain", "edit_dialplan/1|{\"global\":\"true\"}", "403", "global"},
        {face::rest, "trunk shared by its domain", "edit_trunk/1|{\"global\":\"true\"}", "403", "global"},
        {face::rest, "account on B's plan", "user_settings/40|{\"dial_plan\":\"2\"}", "404", "dial_plan"},
        {face::rest, "account at B's location", "user_settings/40|{\"location\":\"2\"}", "404", "location"},
        {face::rest, "account with B's keys", "user_settings/40|{\"profile\":\"2\"}", "404", "profile"},
        {face::rest, "account with B's music", "user_settings/40|{\"moh\":\"2\"}", "404", "moh"},
        {face::rest, "new extension on B's plan",
         "addacc|{\"type\":\"extensions\",\"account_ext\":\"60\",\"dialplan\":\"2\"}", "404", "dial_plan"},
        {face::rest, "CSV import at B's location", "addacc|{\"type\":\"\",\"csv\":\"type;alias;location\\nextensions;61;2\"}",
         "404", "location"},
        {face::page, "default plan", "dom_settings.htm|-F editdomain=1 -F default_dialplan=2", "", "default_dialplan"},
        {face::page, "hold music", "dom_settings.htm|-F editdomain=1 -F moh=2", "", "moh"},
        {face::page, "emergency location", "dom_settings.htm|-F editdomain=1 -F default_location=2", "",
         "default_location"},
        {face::page, "entry on B's trunk",
         "dom_dialplan_edit.htm|-F savedial=true -F dialplan=1 -F dpz0=0 -F dpa0=20 -F dpb0=2 -F 'dpc0=8*'", "",
         "trunk"},
        {face::page, "entry with B's account",
         "dom_dialplan_edit.htm|-F savedial=true -F dialplan=1 -F dpz0=0 -F dpa0=20 -F dpb0=1 -F 'dpc0=8*' -F dpg0=3",
         "", "sf"},
        {face::page, "text import naming B's trunk",
         "dom_dialplan_edit.htm|-F savedial=true -F dialplan=1 -F csv=<TEXT", "", "trunk"},
        {face::page, "plan shared by its domain", "dom_dialplan_edit.htm|-F savedial=true -F dialplan=1 -F global=true",
         "", "global"},
        {face::page, "new extension on B's plan",
         "dom_accounts.htm|-F addacc=1 -F type=extensions -F account_ext=62 -F dialplan=2", "", "dial_plan"},
        {face::page, "CSV import at B's location", "dom_bulk.htm|-F addacc=1 -F type= -F csv=@LIST", "", "location"},
        {face::page, "bulk update to B's plan",
         "dom_bulk.htm|-F bulkupdate=1 -F tbls=extensions -F col_names=dial_plan -F val=2 -F range_value=40", "",
         "id=\"bulk_refused\""},
        {face::page, "bulk update to B's location",
         "dom_bulk.htm|-F bulkupdate=1 -F tbls=extensions -F col_names=location -F val=2 -F range_value=40", "",
         "id=\"bulk_refused\""},
        {face::soap, "default plan",
         "<DBSet><Table>domains</Table><Index>1</Index><Column><Name>default_dialplan</Name><Value>2</Value>"
         "</Column></DBSet>",
         "500", "default_dialplan"},
        {face::soap, "stored entry moved to B's trunk",
         "<DBSet><Table>dial_plan_entry</Table><Index>1</Index><Column><Name>trunk</Name><Value>2</Value>"
         "</Column></DBSet>",
         "500", "trunk"},
        {face::soap, "new entry of A's plan on B's trunk",
         "<DBSet><Table>dial_plan_entry</Table><Index>0</Index><Column><Name>id</Name><Value>1</Value></Column>"
         "<Column><Name>trunk</Name><Value>2</Value></Column></DBSet>",
         "500", "trunk"},
        {face::soap, "account at B's location",
         "<DBSet><Table>users</Table><Index>1</Index><Column><Name>location</Name><Value>2</Value></Column></DBSet>",
         "500", "location"},
        {face::soap, "account on B's plan",
         "<ModifyAccount><Domain>pbx.example.test</Domain><Type>extensions</Type><Name>40</Name>"
         "<dial_plan>2</dial_plan></ModifyAccount>",
         "500", "dial_plan"},
        {face::soap, "plan entry by B's trunk name",
         "<CreateDialplan><Name>PlanA</Name><Domain>pbx.example.test</Domain><Entry><Trunk>carrier-b</Trunk>"
         "<Pattern>8*</Pattern></Entry></CreateDialplan>",
         "500", "trunk"},
    };
    const std::string list = file_of("list.csv", "type;alias;location\nextensions;63;2\n");
    const std::string text = file_of("plan.txt", "20;carrier-b;;8*;;;\n");
    for (const auto& c : cases) {
        const std::string request = c.request;
        const size_t bar = request.find('|');
        std::string answer;
        switch (c.through) {
        case face::rest: {
            SCOPED_TRACE("REST: " + std::string(c.what));
            answer = rest("adma", request.substr(0, bar), request.substr(bar + 1));
            EXPECT_EQ(status_of(answer), c.status) << answer;
            EXPECT_NE(body_of(answer).find(c.shown), std::string::npos) << answer;
            break;
        }
        case face::page: {
            SCOPED_TRACE("page: " + std::string(c.what));
            std::string fields = request.substr(bar + 1);
            if (const size_t at = fields.find("@LIST"); at != std::string::npos) fields.replace(at + 1, 4, list);
            if (const size_t at = fields.find("<TEXT"); at != std::string::npos)
                fields.replace(at, 5, "'<" + text + "'");
            answer = form(request.substr(0, bar), fields);
            EXPECT_EQ(status_of(answer), "200");
            const std::string page = body_of(answer);
            const size_t refusal = page.find("id=\"write_refused\"");
            if (refusal != std::string::npos) {
                // The page words the refusal by the field's label: the
                // column's key is for the REST and SOAP answers only.
                const std::string notice = page.substr(refusal, page.find("</p>", refusal) - refusal);
                EXPECT_EQ(notice.find(c.shown), std::string::npos) << notice;
            } else {
                EXPECT_NE(page.find("id=\"bulk_refused\""), std::string::npos) << page;
                EXPECT_NE(page.find(c.shown), std::string::npos) << page;
            }
            break;
        }
        case face::soap: {
            SCOPED_TRACE("SOAP: " + std::string(c.what));
            answer = soap(request);
            EXPECT_EQ(status_of(answer), c.status) << answer;
            EXPECT_NE(answer.find("faultstring"), std::string::npos) << answer;
            EXPECT_NE(answer.find(c.shown), std::string::npos) << answer;
            break;
        }
        }
    }
    // B's administrator is refused A's rows the same way.
    const std::string from_b = rest("admb", "settings", "{\"default_dialplan\":\"1\"}");
    EXPECT_EQ(status_of(from_b), "404") << from_b;

    // What a system administrator shared is every domain's to use: the one
    // change here, whose landing in the files shows that the refused writes
    // before it had their chance to land too.
    const std::string shared = rest("adma", "edit_dialplan/1", "{\"trunk_0\":\"3\",\"pattern_0\":\"6*\"}");
    EXPECT_EQ(status_of(shared), "200") << shared;
    ASSERT_TRUE(pbx.wait_for_row_with("dial_plan_entry", "<pattern>6*</pattern>")) << pbx.report();
    std::map<std::string, std::string> after = rows();
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.rfind("dial_plan_entry/", 0) == 0 && !before.count(it->first) &&
            it->second.find("<pattern>6*</pattern>") != std::string::npos)
            it = after.erase(it);
        else if (it->first == "dial_plan_entry/index.txt")
            it = after.erase(it);
        else
            ++it;
    }
    std::map<std::string, std::string> expected = before;
    expected.erase("dial_plan_entry/index.txt");
    EXPECT_EQ(after, expected);
}

TEST_F(tenant_wall, columns_above_a_domain_administrator_are_refused_on_every_face)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    jar = (pbx.folder.folder / "adma.jar").string();
    token = log_in_for_token(*ns, jar, base, "adma", "dom-Pw7x", "/dom_settings.htm");
    ASSERT_EQ(token.size(), 20u) << read_text(pbx.log);
    const std::map<std::string, std::string> before = rows();

    // The rule table says which columns are above a domain administrator
    // (caller numbers included, with ani_dom_admin false) and which only
    // the server writes, which even the super administrator's SOAP
    // requests may not change.
    int refused_columns = 0;
    for (const column_rule& rule : column_rules_of(str("domains"))) {
        if (rule.writer == column_writer::user || rule.writer == column_writer::domain_admin) continue;
        refused_columns++;
        const std::string column = rule.column;
        SCOPED_TRACE(column);
        const std::string answer = rest("adma", "settings", "{\"" + column + "\":\"zz-changed\"}");
        EXPECT_EQ(status_of(answer), "403") << answer;
        EXPECT_NE(body_of(answer).find(column), std::string::npos) << answer;
        const std::string page = body_of(form("dom_settings.htm", "-F editdomain=1 -F " + column + "=zz-changed"));
        EXPECT_NE(page.find("id=\"write_refused\""), std::string::npos) << page;
        if (rule.writer == column_writer::server) {
            const std::string fault = soap("<DBSet><Table>domains</Table><Index>1</Index><Column><Name>" + column +
                                           "</Name><Value>zz-changed</Value></Column></DBSet>");
            EXPECT_EQ(status_of(fault), "500") << fault;
        }
    }
    EXPECT_GT(refused_columns, 0);
    for (const column_rule& rule : column_rules_of(str("trunks"))) {
        if (rule.writer == column_writer::user || rule.writer == column_writer::domain_admin) continue;
        SCOPED_TRACE(std::string("trunk ") + rule.column);
        const std::string answer = rest("adma", "edit_trunk/1", "{\"" + std::string(rule.column) + "\":\"2\"}");
        EXPECT_EQ(status_of(answer), "403") << answer;
    }

    // A column the administrator may write lands; the refused ones, written
    // before it, would have landed by then.
    EXPECT_EQ(status_of(rest("adma", "settings", "{\"display\":\"Wall A\"}")), "200");
    ASSERT_TRUE(pbx.wait_for_row_with("domains", "<display>Wall A</display>")) << pbx.report();
    // Domain A's row file was written anew for that change: none of the
    // refused values is in it, and every other row file is as it was.
    std::map<std::string, std::string> after = rows();
    std::map<std::string, std::string> expected = before;
    EXPECT_EQ(after["domains/1.xml"].find("zz-changed"), std::string::npos) << after["domains/1.xml"];
    after.erase("domains/1.xml");
    expected.erase("domains/1.xml");
    EXPECT_EQ(after, expected);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
