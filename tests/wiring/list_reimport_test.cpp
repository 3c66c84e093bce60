// A list of accounts read in twice through the Accounts in bulk page of a
// started vantrel: the first time the page counts and names the accounts
// made; the second time it makes none and tells every row as there already,
// not as refused, while a row whose number another kind of account holds is
// still refused by name. The REST status of the job says the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class list_reimports : public namespace_suite<list_reimports> {
public:
    static constexpr const char* namespace_tag = "reimport";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = add_shipped_pages_and_domain_admin;
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass><pnp_open_on_creation>false</pnp_open_on_creation>"
                                  "<languages_web>en</languages_web>");
    }
    std::string jar() const { return (pbx.folder.folder / "dadm.jar").string(); }
    std::string curl(const std::string& arguments) { return curl_with_jar(*ns, jar(), "-L " + arguments); }
    // Posts the list as the import form does; the page the post lands on.
    std::string import(const std::string& token, const std::string& list)
    {
        const std::filesystem::path file = pbx.folder.folder / "accounts.csv";
        write_text(file, list);
        return curl("-F token=" + token + " -F addacc=true -F type= -F csv=\\<" + file.string() + " " + base +
                    "/dom_bulk.htm");
    }

    started_pbx pbx;
};

// The text of the element with the id, each line break as "<br>" and a new
// line; "?" when the page has none.
std::string element(const std::string& page, const std::string& id)
{
    std::smatch found;
    if (!std::regex_search(page, found, std::regex("id=\"" + id + "\">((?:[^<]|<br>)*)<"))) return "?";
    return found[1];
}

TEST_F(list_reimports, a_second_import_tells_its_rows_as_there_already_and_makes_none)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in_for_token(*ns, jar(), base, "dadm", "dom-Pw7x", "/dom_bulk.htm");
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    // Three extensions, a blank line, and a hunt group whose number is
    // extension 41's.
    const std::string list = "type;alias;first_name;display_name;password\n"
                             "extensions;210 2100;Ann;Lee;pw-210-Xy7q\n"
                             "extensions;211;Bo;Lund;pw-211-Xy7q\n"
                             "\n"
                             "extensions;212;Cy;Moe;pw-212-Xy7q\n"
                             "hunts;41;Sales;;\n";

    // What the page tells after the first import and after the second.
    struct told {
        const char* id;
        const char* first;
        const char* second;
    };
    const told expected[] = {
        // The accounts made, and the rows read (blank lines are none).
        {"listed_count", "3", "0"},
        {"listed_rows", "4", "4"},
        {"import_made_list", "210/2100<br>\n211<br>\n212", "?"},
        // The row refused both times: 41 is an extension.
        {"import_refused_count", "1", "1"},
        // The rows there already, the second time only.
        {"import_present_count", "?", "3"},
        {"import_present_list", "?", "210/2100<br>\n211<br>\n212"},
    };
    int accounts = 0;
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "second import" : "first import");
        const std::string page = import(token, list);
        for (const told& t : expected) EXPECT_EQ(element(page, t.id), again ? t.second : t.first) << t.id << page;
        const std::string refusals = element(page, "import_refused_list");
        EXPECT_NE(refusals.find("41: the number is already taken"), std::string::npos) << page;
        EXPECT_EQ(refusals.find("210"), std::string::npos) << page;
        ASSERT_TRUE(pbx.wait_for_row_with("user_alias", "<name>212</name>"));
        // The second import made no account.
        if (again) {
            EXPECT_EQ(int(pbx.table_rows("users").size()), accounts);
        }
        accounts = int(pbx.table_rows("users").size());
    }

    // The domain's job status over REST tells the same outcome.
    const std::string status =
        ns->run("curl -s --max-time 20 -u dadm:dom-Pw7x " + base + "/rest/domain/pbx.example.test/job");
    EXPECT_NE(status.find("\"made\":0,\"refused\":1,"), std::string::npos) << status;
    EXPECT_NE(status.find("\"already_there\":3,\"already_there_rows\":[\"210/2100\",\"211\",\"212\"],\"made_rows\":[]"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"outcome\":\"0 of 4 rows made; 3 already there: 210/2100, 211, 212; 1 refused: 41: "),
              std::string::npos)
        << status;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
