// REST dispatch: path elements, the routing decision of each root as a table
// of paths, and the replies the door gives for what cannot be routed or is
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "core/string/file_helpers.h"
#include "db/table_by_name.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/web/rest/rest_fixture.h"
#include "web/server/system_admin_faces.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

std::vector<std::string> texts(const std::vector<str>& values)
{
    std::vector<std::string> result;
    for (const str& value : values) result.push_back(text_of(value));
    return result;
}

TEST(rest_path, elements_collapse_slashes_and_decode_each_as_a_form_value)
{
    EXPECT_EQ(texts(rest_path_elements(str("//rest///system//a%41b+c/k=v/x%2Fy"))),
              (std::vector<std::string>{"rest", "system", "aAb c", "k:v", "x/y"}));
    EXPECT_TRUE(rest_path_elements(str("///")).empty());
}

class rest_routes : public rest_fixture {};

TEST_F(rest_routes, each_root_routes_by_its_table)
{
    struct route_case {
        std::string path;
        int session_domain;
        int session_account;
        std::string key;
        int domain;
        int account;
        std::vector<std::string> args;
        std::vector<std::string> list;
    };
    const std::vector<route_case> cases = {
        {"rest", 0, 0, "", 0, 0, {}, {}},
        {"rest/domain", 0, 0, "", 0, 0, {}, {}},
        {"rest/domain/pbx.example.test", 0, 0, "", 0, 0, {}, {}},
        {"other/system/config", 0, 0, "", 0, 0, {}, {}},
        {"rest/nothing/x/y", 0, 0, "", 0, 0, {}, {}},
        {"rest/system/config", 0, 0, "system/config", 0, 0, {}, {}},
        {"rest/system/nothing", 0, 0, "", 0, 0, {}, {}},
        {"rest/system/translation/en", 0, 0, "", 0, 0, {}, {}},
        {"rest/system/translation/de/-,common", 0, 0, "system/translation", 0, 0, {"de"}, {"-", "common"}},
        {"rest/system/pagetemplate", 0, 0, "", 0, 0, {}, {}},
        {"rest/system/dict/a/b", 0, 0, "system/dict", 0, 0, {"a", "", "b"}, {}},
        {"rest/system/dict/a/b/c", 0, 0, "system/dict", 0, 0, {"a", "b", "c"}, {}},
        {"rest/system/recs/1,,2", 0, 0, "recs", 0, 0, {}, {"1", "", "2"}},
        {"rest/system/help/x/1,,2", 0, 0, "system/help", 0, 0, {"x"}, {"1", "2"}},
        {"rest/system/image/logo/a.b.png", 0, 0, "image", 0, 0, {"logo", "a.b.png"}, {}},
        {"rest/system/billing", 0, 0, "domain/billing", 0, 0, {}, {}},
        {"rest/domain/pbx.example.test/settings", 0, 0, "domain/settings", domain, 0, {}, {}},
        {"rest/domain/pbx.example.test/moh", 0, 0, "domain/moh", domain, 0, {""}, {}},
        {"rest/domain/self/settings", 0, 0, "", 0, 0, {}, {}},
        {"rest/domain/self/settings", domain, 0, "domain/settings", domain, 0, {}, {}},
        {"rest/domain/pbx.example.test/nothing", 0, 0, "", 0, 0, {}, {}},
        {"rest/domain/pbx.example.test/room/1", 0, 0, "", 0, 0, {}, {}},
        {"rest/domain/pbx.example.test/room/1/open", 0, 0, "domain/room", domain, 0, {"1", "open", ""}, {}},
        {"rest/domain/pbx.example.test/image/logo/240x120.png", 0, 0, "image", domain, 0, {"logo", "240x120"}, {}},
        {"rest/domain/pbx.example.test/recs/,3", 0, 0, "recs", domain, 0, {}, {"", "3"}},
        // An account named in a domain's path is one of that domain, whatever
        // the session works on.
        {"rest/domain/pbx.example.test/account/40/user_settings", 0, 0, "account/user_settings", domain, alice, {}, {}},
        {"rest/domain/pbx.example.test/account/50/user_settings", other_domain, 0, "", 0, 0, {}, {}},
        {"rest/domain/other.example.test/account/50/user_settings", domain, 0, "account/user_settings", other_domain,
         carol, {}, {}},
        {"rest/domain/other.example.test/account/self/user_settings", domain, alice, "", 0, 0, {}, {}},
        {"rest/domain/self/account/self/user_settings", domain, alice, "account/user_settings", domain, alice, {}, {}},
        {"rest/domain/pbx.example.test/account/40/list", 0, 0, "", 0, 0, {}, {}},
        {"rest/domain/pbx.example.test/account/40/list/calls", 0, 0, "account/list", domain, alice, {"calls"}, {}},
        {"rest/domain/pbx.example.test/account/40/edit_buttonlist/3/4", 0, 0, "domain/edit_buttonlist", domain, 0,
         {"3", "4"}, {}},
        {"rest/domain/pbx.example.test/account/40", 0, 0, "", 0, 0, {}, {}},
        // A domain that is not there still serves its pictures' fallback.
        {"rest/domain/self/account/x/image/logo/240x120.png", 0, 0, "image", 0, 0, {"logo", "240x120"}, {}},
        {"rest/user/40@pbx.example.test/message/12/34", 0, 0, "user/message", 0, alice, {"12", "", ""}, {}},
        {"rest/user/40@pbx.example.test/message/12/34/ab", 0, 0, "user/message", 0, alice, {"12", "34", "ab"}, {}},
        {"rest/user/self/log", domain, bob, "user/log", 0, bob, {}, {}},
        {"rest/user/70@pbx.example.test/log", 0, 0, "", 0, 0, {}, {}},
        {"rest/user/40@pbx.example.test/recs/1,,2", 0, 0, "recs", domain, alice, {}, {"1", "", "2"}},
        {"rest/user/40@pbx.example.test", 0, 0, "", 0, 0, {}, {}},
        {"rest/account/self/alias", domain, alice, "", 0, 0, {}, {}},
        {"rest/account/40@pbx.example.test/alias/x", 0, 0, "account/alias", 0, alice, {"", "x"}, {}},
        {"rest/acd/70@pbx.example.test/email/boss@example.test", 0, 0, "acd/email", domain, queue,
         {"boss@example.test"}, {}},
        {"rest/acd/40@pbx.example.test/wallboard", 0, 0, "", 0, 0, {}, {}},
        {"rest/acd/self/wallboard", domain, queue, "", 0, 0, {}, {}},
        {"rest/hunt/71@pbx.example.test/dial/123", 0, 0, "hunt/dial", domain, hunt, {"123"}, {}},
        {"rest/hunt/71@pbx.example.test/dial", 0, 0, "", 0, 0, {}, {}},
    };
    for (const route_case& each : cases) {
        const rest_target target =
            route_rest_path(rest_path_elements(str(each.path.c_str())), each.session_domain, each.session_account);
        EXPECT_EQ(text_of(target.key), each.key) << each.path;
        if (each.key.empty()) continue;
        EXPECT_EQ(target.call.domain, each.domain) << each.path;
        EXPECT_EQ(target.call.account, each.account) << each.path;
        EXPECT_EQ(texts(target.call.args), each.args) << each.path;
        EXPECT_EQ(texts(target.call.list), each.list) << each.path;
    }
}

TEST_F(rest_routes, the_door_answers_unrouted_paths_notfound_and_refusals_without_a_body)
{
    for (const char* target : {"/rest", "/rest/domain/x", "/rest/system/nothing", "/rest/domain/self/settings"}) {
        const std::string reply = rest("GET", target, basic("root", "root-pw"));
        EXPECT_EQ(status_of(reply), "HTTP/1.1 404 notfound") << target;
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-cache") << target;
        EXPECT_EQ(body_of(reply), "") << target;
    }
    // The query is never part of the resource; the slashes collapse.
    for (const char* target : {"//rest///system//config", "/rest/system/config?x=1", "/rest/system/config&x=1"}) {
        const std::string refused = rest("GET", target);
        EXPECT_EQ(status_of(refused), "HTTP/1.1 403 Permission Denied") << target;
        EXPECT_EQ(body_of(refused), "") << target;
        const std::string served = rest("GET", target, basic("root", "root-pw"));
        EXPECT_EQ(status_of(served), "HTTP/1.1 200 Ok") << target;
        EXPECT_EQ(header_of(served, "Content-Type"), "application/json") << target;
    }
}

// A domain name that is no domain finds nothing, even where the
// installation has a "localhost" domain that other lookups fall back to: a
// typo in a path must never read or write that tenant.
TEST_F(rest_routes, a_path_naming_an_unknown_domain_never_reaches_localhost)
{
    const int local = make_domain("localhost");
    const int local_ext = make_extension(local, {"40"});
    add_admin("ladm", "local-pw", local);
    EXPECT_EQ(find_domain(str("typo.example.test")), local);
    for (const char* path : {"/rest/domain/typo.example.test/settings", "/rest/domain/typo.example.test/user_settings/40",
                             "/rest/domain/typo.example.test/room/40/setdnd",
                             "/rest/domain/typo.example.test/account/40/user_settings",
                             "/rest/user/40@typo.example.test/log"}) {
        SCOPED_TRACE(path);
        const rest_target target = route_rest_path(rest_path_elements(str(path)), 0, 0);
        EXPECT_TRUE(target.key.empty());
        EXPECT_TRUE(target.unknown_name);
        EXPECT_EQ(status_of(rest("POST", path, basic("root", "root-pw"), R"({"dnd":"true"})")), "HTTP/1.1 404 notfound");
        // The localhost domain's own administrator is told no more than of
        // any domain not his.
        EXPECT_EQ(status_of(rest("POST", path, basic("ladm", "local-pw"), R"({"dnd":"true"})")),
                  "HTTP/1.1 403 Permission Denied");
    }
    // Only the extension has a "dnd" column that the request could reach.
    EXPECT_EQ(text_of(get_extension_value(local_ext, extensions_col::dnd)), "");
}

TEST_F(rest_routes, a_queue_report_mail_answers_alike_whoever_asks)
{
    for (const std::string& headers : {std::string(), basic("dadm", "dom-pw")}) {
        const std::string reply = rest("POST", "/rest/acd/70@pbx.example.test/email/boss@example.test", headers);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
        EXPECT_EQ(header_of(reply, "Content-Type"), "");
        EXPECT_EQ(body_of(reply), "");
    }
}

TEST_F(rest_routes, a_hunt_dial_is_refused_plainly_and_serves_get_alone)
{
    const std::string refused = rest("GET", "/rest/hunt/71@pbx.example.test/dial/123", basic("oadm", "other-pw"));
    EXPECT_EQ(status_of(refused), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(header_of(refused, "Cache-Control"), "");
    EXPECT_EQ(status_of(rest("POST", "/rest/hunt/71@pbx.example.test/dial/123", basic("dadm", "dom-pw"))),
              "HTTP/1.1 404 notfound");
}

TEST_F(rest_routes, changes_from_another_site_are_refused_with_a_cookie_or_credentials)
{
    const std::string id = rest_log_in("root " + text_of(md5_hex(str("root-pw"))));
    ASSERT_EQ(id.size(), 20u);
    const std::string body = R"({"name":"lang","value":"de"})";
    const std::string other_site = "Origin: https://evil.example\r\n";
    EXPECT_EQ(status_of(rest("POST", "/rest/system/session", cookie(id) + other_site, body)),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("POST", "/rest/system/session",
                             cookie(id) + "Referer: http://evil.example/page.htm\r\n", body)),
              "HTTP/1.1 403 Permission Denied");
    // The hunt dial changes state though it is a GET.
    EXPECT_EQ(status_of(rest("GET", "/rest/hunt/71@pbx.example.test/dial/123", cookie(id) + other_site)),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(text_of(get_session(str(id.c_str())).variable("lang")), "en");
    // Another port of this host is another site too.
    EXPECT_EQ(status_of(rest("POST", "/rest/system/session", cookie(id) + "Origin: http://pbx.example.test:8080\r\n",
                             body)),
              "HTTP/1.1 403 Permission Denied");
    // Its own pages, reading, and scripts with credentials go through.
    EXPECT_EQ(body_of(rest("POST", "/rest/system/session", cookie(id) + "Origin: http://pbx.example.test:80\r\n",
                           body)),
              "true");
    EXPECT_EQ(status_of(rest("GET", "/rest/system/config", cookie(id) + other_site)), "HTTP/1.1 200 Ok");
    EXPECT_EQ(status_of(rest("POST", "/rest/system/config", basic("root", "root-pw"), "{}")), "HTTP/1.1 200 Ok");
    // Credentials a browser remembers ride along with another site's
    // request as a cookie does: they prove no page of ours sent it.
    EXPECT_EQ(status_of(rest("POST", "/rest/system/config", basic("root", "root-pw") + other_site, "{}")),
              "HTTP/1.1 403 Permission Denied");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test

namespace rest_test {
namespace VANTREL_TEST_FILE_ID {
namespace {

// Every REST resource the list says takes a row by id, driven by another
// system administrator with a row of a domain hidden from him, in every
// method: the answer is the one a missing row gets, and the row and its
// file stay as they were; the super administrator's request reaches it.
TEST_F(rest_routes, every_listed_face_answers_a_hidden_row_as_a_missing_one)
{
    domains.set(other_domain, domains_col::visible, str("false"), false);
    const std::string sysadm = basic("sysadm", "sys-pw");
    std::filesystem::create_directories("audio_moh");
    std::filesystem::create_directories("audio_upload");
    int driven = 0;
    for (const system_admin_face& face : system_admin_faces()) {
        if (face.kind != face_kind::rest_resource || face.row == nullptr) continue;
        // Each table the face may name, with the word that names it.
        std::vector<std::pair<std::string, std::string>> tables;
        const std::string listed = face.row->tables;
        for (size_t at = 0; at <= listed.size();) {
            size_t end = listed.find(',', at);
            if (end == std::string::npos) end = listed.size();
            const std::string pair = listed.substr(at, end - at);
            const size_t equals = pair.find('=');
            tables.emplace_back(equals == std::string::npos ? std::string() : pair.substr(0, equals),
                                equals == std::string::npos ? pair : pair.substr(equals + 1));
            at = end + 1;
        }
        for (const auto& [word, table_name] : tables) {
            SCOPED_TRACE(std::string(face.name) + " " + table_name);
            table& rows = *find_stored_table(str(table_name.c_str()));
            const int hidden = rows.add(false);
            rows.set(hidden, str("domain"), str(other_domain, 1), false);
            rows.set(hidden, str("name"), str("theirs"), false);
            const bool music = table_name == "mohs";
            const str file = str(music ? "audio_moh/theirs.wav" : "audio_upload/theirs.wav");
            rows.set(hidden, str(music ? "file" : "name"), music ? str("theirs.wav") : file, false);
            if (music) rows.set(hidden, str("type"), str("file"), false);
            ASSERT_TRUE(write_whole_file(str("RIFF-theirs"), file));
            const int missing = hidden + 100;
            const auto path = [&](int id) {
                std::string target = std::string("/rest/") + face.name;
                const int places = std::max(str(face.row->id_at).to_int(),
                                            face.row->table_at ? str(face.row->table_at).to_int() : 0);
                for (int place = 0; place <= places; place++)
                    target += "/" + (place == str(face.row->id_at).to_int() ? std::to_string(id) : word);
                return target;
            };
            std::map<str, str> before;
            for (const str& column : rows.get_columns()) before[column] = rows.get(hidden, column);
            for (const char* method : {"GET", "PUT", "POST", "DELETE"})
                for (const std::string& body : {std::string(), std::string(R"({"name":"his","string":"his"})")}) {
                    SCOPED_TRACE(std::string(method) + " " + body);
                    const std::set<int> rows_before = rows.select();
                    const std::string answer = rest(method, path(hidden), sysadm, body);
                    // A POST makes a new row, whose id the answer tells.
                    for (int made : rows.select())
                        if (!rows_before.count(made)) {
                            EXPECT_NE(rows.get(made, str("domain")).to_int(), other_domain);
                            rows.remove(made);
                        }
                    const std::string for_missing = rest(method, path(missing), sysadm, body);
                    for (int made : rows.select())
                        if (!rows_before.count(made)) rows.remove(made);
                    if (std::string(method) == "POST")
                        EXPECT_EQ(status_of(answer), status_of(for_missing));
                    else
                        EXPECT_EQ(answer, for_missing);
                    for (const auto& [column, value] : before)
                        EXPECT_EQ(text_of(rows.get(hidden, column)), text_of(value)) << text_of(column);
                    EXPECT_EQ(text_of(read_whole_file(file)), "RIFF-theirs");
                }
            EXPECT_TRUE(rows.exists(hidden));
            // The super administrator reads the same row's file.
            if (std::string(face.name) == "system/wave") {
                EXPECT_EQ(body_of(rest("GET", path(hidden), basic("root", "root-pw"))), "RIFF-theirs");
            }
            rows.remove(hidden);
            static_cast<void>(remove_file(file));
            driven++;
        }
    }
    EXPECT_GE(driven, 4);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID
}  // namespace rest_test
