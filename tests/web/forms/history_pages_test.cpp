// The call-record summaries and recordings pages of the administration
// client: paging newest first, the counts the pager is sized by, the user's
// view of its own calls, and which session sees which domain's history.
#include "web/forms/history_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/account_rows.h"
#include "tests/web/forms/forms_fixture.h"
#include "web/forms/json_actions.h"
#include "web/server/api_entries.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class history_pages : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        declare_large_tables();
        // Records another suite of this binary left behind would be counted.
        cdr.clear();
        cdre.clear();
        cdrt.clear();
        cdri.clear();
        recs.clear();
        api_service_hooks.handle_json_action = handle_json_action;
    }
    void TearDown() override
    {
        cdr.clear();
        cdre.clear();
        cdrt.clear();
        cdri.clear();
        recs.clear();
        api_service_hooks = api_service_duties();
        forms_fixture::TearDown();
    }

    std::string ask(const std::string& id, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        return body_of(exchange(c, "POST /json HTTP/1.1\r\nHost: pbx.example.test\r\n" + cookie(id) +
                                       "Content-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    template <class C>
    static int add(typed_table<C>& rows, std::initializer_list<std::pair<C, std::string>> values)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        for (const auto& [column, value] : values) rows.set(row, column, value_of(value), false);
        return row;
    }
    // A call of the domain between two addresses; t1 "0" when unanswered.
    int add_call(int in_domain, const std::string& call, const std::string& from, const std::string& to,
                 const std::string& connect = "100") REQUIRES(ctrl_run_mutex)
    {
        return add(cdr, {{cdr_col::i, call},
                         {cdr_col::d, std::to_string(in_domain)},
                         {cdr_col::f, "<sip:" + from + "@pbx.example.test>"},
                         {cdr_col::t, "<sip:" + to + "@pbx.example.test>"},
                         {cdr_col::t0, "10"},
                         {cdr_col::t1, connect},
                         {cdr_col::t2, "200"}});
    }
    static int count_of(const std::string& body) { return body.empty() ? -1 : std::stoi(body); }
    // The "id" members of a list, in order.
    static std::vector<int> ids_of(const std::string& body)
    {
        std::vector<int> ids;
        for (size_t at = body.find("{\"id\":"); at != std::string::npos; at = body.find("{\"id\":", at + 1))
            ids.push_back(std::stoi(body.substr(at + 6)));
        return ids;
    }
};

TEST_F(history_pages, call_records_are_paged_newest_first_and_counted_up_to_the_page)
{
    std::vector<int> rows;
    for (int n = 0; n < 80; ++n) rows.push_back(add_call(domain, "c" + std::to_string(n), "40", "99"));
    add_call(domain, "", "40", "99");  // no call id: never counted
    add_call(other_domain, "far", "50", "99");
    const std::string administrator = admin().id;

    const struct {
        const char* body;
        int expected;
    } counts[] = {
        {R"({"action":"count-cdr-summary","domain":true,"start":0,"length":50})", 50},
        {R"({"action":"count-cdr-summary","domain":true,"start":70,"length":50})", 80},
        {R"({"action":"count-cdr-summary","domain":true})", 1},
        {R"({"action":"count-cdr-summary","start":0,"length":500})", 81},
        {R"({"action":"count-cdr-summary","domain":"true","start":0,"length":500})", 81},
    };
    for (const auto& c : counts) EXPECT_EQ(count_of(ask(administrator, c.body)), c.expected) << c.body;

    // The 11th to the 20th record from the newest.
    const std::vector<int> page =
        ids_of(ask(administrator, R"({"action":"load-cdr-summary","domain":true,"start":10,"length":10})"));
    EXPECT_EQ(page, std::vector<int>(rows.rbegin() + 10, rows.rbegin() + 20));
    EXPECT_EQ(ids_of(ask(administrator, R"({"action":"load-cdr-summary","domain":true})")).size(), 1u);
    EXPECT_EQ(ask(administrator, R"({"action":"load-cdr-summary","domain":true,"start":3})"), "[]");

    cdr.clear();
    EXPECT_EQ(count_of(ask(administrator, R"({"action":"count-cdr-summary","domain":true})")), 0);
    add_call(domain, "c", "40", "99");
    EXPECT_EQ(count_of(ask(administrator, R"({"action":"count-cdr-summary","domain":true})")), 1);
}

TEST_F(history_pages, a_record_lists_its_legs_once_each_numbers_bare)
{
    const int row = add_call(domain, "call\"1", "40", "41");
    add(cdre, {{cdre_col::cid, "call\"1"},
               {cdre_col::i, "call\"1"},
               {cdre_col::u, std::to_string(alice)},
               {cdre_col::c, "150"}});
    add(cdre, {{cdre_col::cid, "call\"1"}, {cdre_col::u, std::to_string(bob)}});
    add(cdre, {{cdre_col::cid, "call\"1"}, {cdre_col::u, std::to_string(alice)}});
    add(cdrt, {{cdrt_col::cid, "call\"1"}, {cdrt_col::i, "7"}});
    add(cdrt, {{cdrt_col::cid, "call\"1"}, {cdrt_col::i, "7"}});
    add(cdrt, {{cdrt_col::cid, "call\"1"}, {cdrt_col::i, "x7"}});
    add(cdrt, {{cdrt_col::cid, "other"}, {cdrt_col::i, "8"}});
    EXPECT_EQ(ask(admin().id, R"({"action":"load-cdr-summary","domain":true,"length":5})"),
              "[{\"id\":" + std::to_string(row) + ",\"call_id\":\"call\\\"1\",\"domain\":" + std::to_string(domain) +
                  ",\"from\":\"<sip:40@pbx.example.test>\",\"to\":\"<sip:41@pbx.example.test>\",\"start\":\"10\","
                  "\"connect\":\"100\",\"end\":\"200\",\"extensions\":[" +
                  std::to_string(alice) + "," + std::to_string(bob) + "],\"trunks\":[7,\"x7\"]}]");
}

TEST_F(history_pages, a_user_sees_its_own_calls_answered_or_missed)
{
    // 1: answered on alice's leg; 2: her leg never connected; 3: a missed
    // call to her whose first leg is bob's; 4: a call of bob alone.
    const int answered = add_call(domain, "a", "99", "40");
    add(cdre, {{cdre_col::i, "a"}, {cdre_col::u, std::to_string(alice)}, {cdre_col::c, "120"}});
    const int unconnected = add_call(domain, "b", "99", "40");
    add(cdre, {{cdre_col::i, "b"}, {cdre_col::u, std::to_string(alice)}, {cdre_col::c, "0"}});
    const int missed = add_call(domain, "m", "99", "40", "0");
    add(cdre, {{cdre_col::i, "m"}, {cdre_col::u, std::to_string(bob)}, {cdre_col::c, "77"}});
    add_call(domain, "o", "41", "99");
    const std::string alice_session = user().id;

    const std::string all = ask(alice_session, R"({"action":"load-cdr-summary","domain":true,"user":true,"length":9})");
    EXPECT_EQ(ids_of(all), (std::vector<int>{missed, answered}));
    const std::string missed_list =
        ask(alice_session, R"({"action":"load-cdr-summary","domain":true,"user":true,"missed":true,"length":9})");
    EXPECT_EQ(ids_of(missed_list), (std::vector<int>{missed, unconnected}));
    // The missed call's connect time is that of the leg the rule found.
    EXPECT_NE(missed_list.find("\"connect\":\"77\""), std::string::npos);
}

TEST_F(history_pages, call_records_follow_the_session_s_level)
{
    add_call(domain, "a", "40", "41");
    add_call(other_domain, "b", "50", "99");
    const std::string count_all = R"({"action":"count-cdr-summary","length":9})";
    const std::string count_domain = R"({"action":"count-cdr-summary","domain":true,"length":9})";
    EXPECT_EQ(count_of(ask(admin().id, count_all)), 2);
    EXPECT_EQ(count_of(ask(domain_admin().id, count_all)), -1);
    EXPECT_EQ(count_of(ask(domain_admin().id, count_domain)), 1);
    EXPECT_EQ(count_of(ask(log_in("oadm@other.example.test", "other-pw").id, count_domain)), 1);
    // A user sees only its own calls, never the whole domain's.
    EXPECT_EQ(count_of(ask(user().id, count_domain)), -1);
    EXPECT_EQ(count_of(ask(user().id, R"({"action":"count-cdr-summary","domain":true,"user":true,"length":9})")),
              1);
}

TEST_F(history_pages, recordings_of_the_session_s_domain_within_the_caller_s_rights)
{
    const int group = make_account(domain, {"70"}, "hunts");
    extensions.set(users.get(alice, users_col::id).to_int(), extensions_col::playrec, str("70"), false);
    const auto recording = [&](int in_domain, int agent, int owner, const std::string& call) REQUIRES(ctrl_run_mutex) {
        return add(recs, {{recs_col::c, call},
                          {recs_col::d, std::to_string(in_domain)},
                          {recs_col::e, std::to_string(agent)},
                          {recs_col::a, std::to_string(owner)},
                          {recs_col::s, "done"}});
    };
    const int own = recording(domain, alice, 0, "1");
    const int of_group = recording(domain, bob, group, "2");
    const int of_bob = recording(domain, bob, 0, "3");
    recording(domain, alice, 0, "4");
    recording(other_domain, alice, 0, "5");
    for (const char* call : {"1", "2", "3", "5"})
        add(cdri, {{cdri_col::cid, call},
                   {cdri_col::f, std::string("from") + call},
                   {cdri_col::t, "to"},
                   {cdri_col::s, "when"}});

    const std::string alice_session = user().id;
    const std::string mine = "\"extension\":" + std::to_string(alice);
    EXPECT_EQ(ask(alice_session, "{\"action\":\"count-recordings\"," + mine + ",\"start\":2,\"length\":1}"), "3");
    const std::string listed = ask(alice_session, "{\"action\":\"load-recordings\"," + mine + ",\"length\":9}");
    // Newest first; the recording whose call has no record is counted only.
    EXPECT_EQ(listed, "[{\"file\":" + std::to_string(of_group) + ",\"from\":\"from2\",\"to\":\"to\",\"agent\":" +
                          std::to_string(bob) + ",\"group\":" + std::to_string(group) +
                          ",\"status\":\"done\",\"time\":\"when\"},\n{\"file\":" + std::to_string(own) +
                          ",\"from\":\"from1\",\"to\":\"to\",\"agent\":" + std::to_string(alice) +
                          ",\"group\":0,\"status\":\"done\",\"time\":\"when\"}]");

    // Another account's recordings, or none named: nothing for a user.
    EXPECT_EQ(ask(alice_session, "{\"action\":\"load-recordings\",\"extension\":" + std::to_string(bob) + "}"), "");
    EXPECT_EQ(ask(alice_session, R"({"action":"count-recordings"})"), "");
    // Administrators of the domain see them all, never another domain's.
    EXPECT_EQ(ask(domain_admin().id, R"({"action":"count-recordings"})"), "4");
    EXPECT_EQ(ask(admin().id, R"({"action":"count-recordings"})"), "4");
    EXPECT_EQ(ask(domain_admin().id, "{\"action\":\"count-recordings\",\"group\":" + std::to_string(group) + "}"),
              "1");
    EXPECT_EQ(ask(log_in("oadm@other.example.test", "other-pw").id, R"({"action":"count-recordings"})"), "1");
    EXPECT_NE(ask(admin().id, R"({"action":"load-recordings","length":9})")
                  .find("{\"file\":" + std::to_string(of_bob) + ","),
              std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
