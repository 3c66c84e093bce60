// An account's lists on the user pages: recorded pages (messages without a
// duration left out), the call log (missed against other calls, the size
// setting, ties, the account's own number, links built from outside
// texts), the messages as JSON (parsed by python3, also for names with
// quotes and control bytes) and the recordings an account may hear.
#include "web/pages/message_lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/locale/timezone_table.h"
#include "runtime/settings/setting_list.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/support/str_test_util.h"
#include "tests/support/table_row_util.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::filesystem::path& tests_start = *new std::filesystem::path(tests_source());

void load_zones()
{
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    std::ifstream in(tests_start / "../web/files/timezones.xml", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    load_timezones_from(str(text.data(), int(text.size())));
}

// python3's json module on the document: what the expression of the parsed
// value d prints, or "invalid" when it does not parse.
std::string python_json(const std::string& document, const std::string& expression)
{
    // The test's own scratch folder: a shared temporary folder would be
    // written by every checkout running this test at once.
    const std::string path = "message_lists.json";
    {
        std::ofstream out(path, std::ios::binary);
        out << document;
    }
    const std::string command = "python3 -c 'import json,sys\ntry:\n d=json.load(open(sys.argv[1]))\nexcept "
                                "ValueError:\n print(\"invalid\"); sys.exit()\nprint(" +
                                expression + ")' " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    if (pipe) pclose(pipe);
    std::filesystem::remove(path);
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

int count_rows(const std::string& html)
{
    int rows = 0;
    for (size_t at = html.find("<tr>"); at != std::string::npos; at = html.find("<tr>", at + 1)) rows++;
    return rows;
}

int count_of(const std::string& text, const std::string& part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) found++;
    return found;
}

std::string joined(const std::list<str>& pieces)
{
    std::string text;
    for (const str& piece : pieces) text += text_of(piece);
    return text;
}

// 2023-11-14 22:13:20 UTC, 23:13:20 in Berlin.
constexpr long long start_time = 1700000000;

class message_lists : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        load_zones();
        declare_large_tables();
        domain = make_domain("a.example.test");
        domains.set(domain, domains_col::tz, str("Europe/Berlin"), false);
        anna = make_extension(domain, {"201"});
        bert = make_extension(domain, {"202"});
        queue = make_account(domain, {"600"}, "acds");
        hunt = make_account(domain, {"700"}, "hunts");
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::cdr_list_size, str("30"), false);
        recs.clear();
        cdri.clear();
        cdrt.clear();
        accounts_fixture::TearDown();
    }

    std::string party(const std::string& user) const { return "<sip:" + user + "@a.example.test>"; }
    int call(int account, const char* type, long long start, const std::string& from, const std::string& to,
             const std::string& connect = "", const std::string& end = "") REQUIRES(ctrl_run_mutex)
    {
        return add_row(cdre, {{cdre_col::u, std::to_string(account)},
                          {cdre_col::ct, type},
                          {cdre_col::s, std::to_string(start) + ".125"},
                          {cdre_col::c, connect},
                          {cdre_col::e, end},
                          {cdre_col::f, from},
                          {cdre_col::t, to}});
    }

    int domain = 0, anna = 0, bert = 0, queue = 0, hunt = 0;
};

TEST_F(message_lists, recorded_pages_leave_out_recordings_still_being_made)
{
    EXPECT_EQ(text_of(page_list_rows_html(anna, str("usr_pages.htm"), str("tk-pages"))), "");
    const int first = add_row(messages, {{messages_col::user, std::to_string(anna)},
                                     {messages_col::from, "\"Bob <x>\" " + party("300")},
                                     {messages_col::duration, "65"}});
    add_row(messages, {{messages_col::user, std::to_string(anna)}, {messages_col::from, party("301")}, {messages_col::duration, ""}, {messages_col::new_, "true"}});
    add_row(messages, {{messages_col::user, std::to_string(bert)}, {messages_col::from, party("302")}, {messages_col::duration, "5"}});
    const int last = add_row(messages, {{messages_col::user, std::to_string(anna)}, {messages_col::from, party("303")}, {messages_col::duration, "3725"}});
    // A page queued from the web plays a file: no length, but it can be stopped.
    const int queued =
        add_row(messages, {{messages_col::user, std::to_string(anna)}, {messages_col::from, party("304")}, {messages_col::new_, "permanent"}});
    const auto row = [](const std::string& from, const std::string& duration, int id) {
        return "<tr><td class=\"cText\">" + from + "</td><td class=\"cText\">" + duration +
               "</td><td class=\"cText\"> <form class=\"post_control\" method=\"post\" action=\"usr_pages.htm\" "
               "style=\"display:inline;margin:0\" onsubmit=\"return confirm_delete();\"><input type=\"hidden\" "
               "name=\"pagedel\" value=\"" + std::to_string(id) +
               "\"><input type=\"hidden\" name=\"token\" value=\"tk-pages\"><button type=\"submit\" title=\"Delete\" "
               "style=\"border:0;background:none;padding:0;cursor:pointer\"><img src=\"img/delete.gif\" alt=\"Delete\">"
               "</button></form></td></tr>\r\n";
    };
    EXPECT_EQ(text_of(page_list_rows_html(anna, str("usr_pages.htm"), str("tk-pages"))),
              row("Bob &#60;x&#62; (300)", "01:05", first) + row("303", "1:02:05", last) + row("304", "", queued));
}

TEST_F(message_lists, the_call_log_parts_missed_and_other_calls_newest_first)
{
    call(anna, "m", start_time, party("300"), party("201"));
    call(anna, "i", start_time + 60, party("301"), party("201"), std::to_string(start_time + 65) + ".900",
         std::to_string(start_time + 190) + ".100");
    call(anna, "o", start_time + 120, party("201"), party("302"));
    call(bert, "m", start_time + 180, party("303"), party("202"));
    // Two calls of the same millisecond both stay.
    call(anna, "m", start_time + 240, party("304"), party("201"));
    call(anna, "m", start_time + 240, party("305"), party("201"));

    const std::string missed = text_of(ext_call_log(anna, false, str("tk")));
    const std::string others = text_of(ext_call_log(anna, true, str("tk")));
    EXPECT_EQ(count_rows(missed), 3);
    EXPECT_EQ(count_rows(others), 2);
    for (const char* number : {R"(name="dest" value="300")", R"(name="dest" value="304")", R"(name="dest" value="305")"}) {
        EXPECT_NE(missed.find(number), std::string::npos) << number;
        EXPECT_EQ(others.find(number), std::string::npos) << number;
    }
    EXPECT_EQ(missed.find(R"(name="dest" value="303")"), std::string::npos);
    // Newest first, without year and seconds in Berlin time; the own
    // number shows bare, a call never connected has an empty duration.
    EXPECT_LT(missed.find(R"(name="dest" value="305")"), missed.find(R"(name="dest" value="300")"));
    EXPECT_EQ(others.substr(0, others.find("\r\n") + 2),
              "<tr><td>11/14 23:15</td><td>201</td><td>" + text_of(call_log_party_html(anna, domain, value_of(party("302")), str("tk"))) +
                  "</td><td></td></tr>\r\n");
    EXPECT_NE(others.find("<td>11/14 23:14</td>"), std::string::npos);
    EXPECT_NE(others.find("</td><td>02:05</td></tr>\r\n"), std::string::npos) << others;
    EXPECT_EQ(text_of(ext_call_log(0, false, str("tk"))), "");
}

// A call the account's mailbox took is among his calls, by its time; a
// call another feature served, or another account's mailbox, is not.
TEST_F(message_lists, the_call_log_holds_the_calls_the_mailbox_took)
{
    call(anna, "i", start_time, party("301"), party("201"), std::to_string(start_time + 5) + ".000",
         std::to_string(start_time + 65) + ".000");
    call(anna, "m", start_time + 50, party("305"), party("201"));
    const auto segment = [this](int account, const char* type, long long start, const std::string& from)
        REQUIRES(ctrl_run_mutex) {
        add_row(cdri, {{cdri_col::u, std::to_string(account)}, {cdri_col::y, type},
                       {cdri_col::s, std::to_string(start) + ".500"}, {cdri_col::f, from},
                       {cdri_col::t, party("201")}, {cdri_col::dt, "12400"}});
    };
    segment(anna, "mailbox", start_time + 120, party("306"));
    segment(anna, "attendant", start_time + 130, party("307"));
    segment(bert, "mailbox", start_time + 140, party("308"));
    const std::string others = text_of(ext_call_log(anna, true, str("tk")));
    const std::string missed = text_of(ext_call_log(anna, false, str("tk")));
    EXPECT_EQ(count_rows(others), 2) << others;
    EXPECT_LT(others.find(R"(name="dest" value="306")"), others.find(R"(name="dest" value="301")")) << others;
    EXPECT_NE(others.find("<span class=\"by_mailbox\">"), std::string::npos);
    EXPECT_NE(others.find("</td><td>00:12</td></tr>"), std::string::npos) << others;
    for (const char* other : {R"(value="307")", R"(value="308")"}) EXPECT_EQ(others.find(other), std::string::npos);
    EXPECT_EQ(count_rows(missed), 1);
    EXPECT_EQ(missed.find(R"(value="306")"), std::string::npos);
    // The list's length holds both kinds together, newest first.
    ctrl_write_registry(setting::cdr_list_size, str("1"), false);
    const std::string one = text_of(ext_call_log(anna, true, str("tk")));
    EXPECT_EQ(count_rows(one), 1);
    EXPECT_NE(one.find(R"(value="306")"), std::string::npos) << one;
}

TEST_F(message_lists, the_call_log_length_follows_its_setting)
{
    for (int i = 0; i < 40; i++) call(anna, "m", start_time + i, party("300"), party("201"));
    for (int i = 0; i < 8; i++) call(anna, "i", start_time + 100 + i, party("300"), party("201"));
    const struct {
        const char* setting;
        int missed, others;
    } cases[] = {{"abc", 30, 8}, {"", 30, 8}, {"5", 5, 5}, {"35", 35, 8}, {"0", 0, 0}};
    for (const auto& c : cases) {
        ctrl_write_registry(setting::cdr_list_size, str(c.setting), false);
        EXPECT_EQ(count_rows(text_of(ext_call_log(anna, false, str("tk")))), c.missed) << c.setting;
        EXPECT_EQ(count_rows(text_of(ext_call_log(anna, true, str("tk")))), c.others) << c.setting;
    }
}

TEST_F(message_lists, a_call_partner_has_controls_to_call_back_and_to_add_an_address_book_entry)
{
    const std::string blanks(34, ' ');
    const auto links = [&](const std::string& shown, const std::string& dest, const std::string& first,
                           const std::string& last) {
        // Calling back and adding an entry both post with the token.
        const std::string button_style = "style=\"border:0;background:none;padding:0;cursor:pointer\"";
        return shown +
               " <form class=\"post_control\" method=\"post\" action=\"remote_call.htm\" "
               "style=\"display:inline;margin:0\" target=\"_blank\"><input type=\"hidden\" name=\"dest\" value=\"" +
               dest + "\"><input type=\"hidden\" name=\"token\" value=\"tk-log\"><button type=\"submit\" title=\"call\" " +
               button_style + "><img src=\"img/call.png\" alt=\"call\"></button></form>" + blanks +
               "<form class=\"post_control\" method=\"post\" action=\"usr_adrbook.htm\" style=\"display:inline;margin:0\">"
               "<input type=\"hidden\" name=\"addadrbook\" value=\"Create\"><input type=\"hidden\" name=\"first\" value=\"" +
               first + "\"><input type=\"hidden\" name=\"last\" value=\"" + last +
               "\"><input type=\"hidden\" name=\"number\" value=\"" + dest +
               "\"><input type=\"hidden\" name=\"speed\" value=\"\"><input type=\"hidden\" name=\"cmc\" value=\"\">"
               "<input type=\"hidden\" name=\"token\" value=\"tk-log\"><button type=\"submit\" "
               "title=\"add to address book\" " + button_style +
               "><img src=\"img/save.png\" alt=\"add to address book\"></button></form>";
    };
    const struct {
        std::string party;
        std::string html;
    } cases[] = {
        {party("201"), "201"},
        {"\"Anna\" <sip:201@a.example.test;user=phone>", "201"},
        {"\"Bob Q\" " + party("300"), links("Bob Q (300)", "300", "Bob", "Q")},
        // Quotes, markup and blanks of a display name or a user part end up
        // escaped in the fields and in the text.
        {"\"O'Neil \\\"x\\\" <b>\" " + party("300"),
         links("O'Neil \"x\" &#60;b&#62; (300)", "300", "O&#39;Neil", "&#34;x&#34;")},
        {"<sip:a%22b@other.example>", links("a\"b@other.example", "a&#34;b", "a&#34;b@other.example", "")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(call_log_party_html(anna, domain, value_of(c.party), str("tk-log"))), c.html) << c.party;
}

TEST_F(message_lists, voicemail_rows_list_the_owners_finished_messages_newest_first_with_their_controls)
{
    const voicemail_row_texts texts{str("New"), str("Mark \"heard\""), str("Delete")};
    EXPECT_EQ(text_of(voicemail_rows_html(anna, str("usr_mailbox.htm"), str("tk-vm"), texts)), "");
    const auto message = [&](int owner, const char* type, const std::string& from, const char* fresh) REQUIRES(ctrl_run_mutex) {
        return add_row(messages, {{messages_col::user, std::to_string(owner)}, {messages_col::type, type}, {messages_col::from, from},
                                  {messages_col::start, std::to_string(start_time) + ".250"}, {messages_col::duration, "75"}, {messages_col::new_, fresh}});
    };
    const int heard = message(anna, "vmail", party("300"), "false");
    message(anna, "com", party("301"), "true");  // still being recorded
    message(bert, "vmail", party("302"), "true");
    const int unheard = message(anna, "vmail", "\"<img src=x onerror=alert(1)>\" " + party("303"), "true");
    const std::string html = text_of(voicemail_rows_html(anna, str("usr_mailbox.htm"), str("tk-vm"), texts));
    EXPECT_EQ(count_of(html, "<tr "), 2) << html;
    // The newest first; the caller's display name is text.
    const size_t first = html.find("id=\"message_" + std::to_string(unheard) + "\" class=\"unread\"");
    const size_t second = html.find("id=\"message_" + std::to_string(heard) + "\" class=\"read\"");
    ASSERT_NE(first, std::string::npos) << html;
    ASSERT_NE(second, std::string::npos) << html;
    EXPECT_LT(first, second);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos) << html;
    EXPECT_NE(html.find("&#60;img src=x onerror=alert(1)&#62; (303)"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>01:15</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("src=\"message.wav?msg=" + std::to_string(unheard) + "\""), std::string::npos);
    // Only the unread one can be marked; both can be deleted, with the token.
    EXPECT_NE(html.find("name=\"msgread\" value=\"" + std::to_string(unheard) + "\""), std::string::npos);
    EXPECT_EQ(html.find("name=\"msgread\" value=\"" + std::to_string(heard) + "\""), std::string::npos);
    EXPECT_NE(html.find("name=\"msgdel\" value=\"" + std::to_string(heard) + "\""), std::string::npos);
    EXPECT_NE(html.find("<button type=\"submit\">Mark &#34;heard&#34;</button>"), std::string::npos) << html;
    EXPECT_EQ(count_of(html, "name=\"token\" value=\"tk-vm\""), 3);
    // A group account has no mailbox of its own here.
    message(hunt, "vmail", party("304"), "true");
    EXPECT_EQ(text_of(voicemail_rows_html(hunt, str("usr_mailbox.htm"), str("tk-vm"), texts)), "");
}

TEST_F(message_lists, messages_as_json_parse_whatever_their_texts_hold)
{
    std::list<str> pieces;
    messages_json(anna, pieces);
    EXPECT_EQ(joined(pieces), "[]");
    add_row(messages, {{messages_col::user, std::to_string(anna)}, {messages_col::type, "vm"}, {messages_col::from, "\"Q \\\"u\\\" \x01\t\" " + party("300")},
                   {messages_col::to, party("201")}, {messages_col::start, "1700000000.5"}, {messages_col::duration, "12"}, {messages_col::new_, "true"},
                   {messages_col::urgent, "false"}});
    add_row(messages, {{messages_col::user, std::to_string(bert)}, {messages_col::from, party("301")}});
    add_row(messages, {{messages_col::user, std::to_string(anna)}, {messages_col::type, "page"}, {messages_col::from, party("302")}, {messages_col::duration, ""}});
    pieces.clear();
    messages_json(anna, pieces);
    const std::string document = joined(pieces);
    EXPECT_EQ(pieces.front(), "[");
    EXPECT_EQ(pieces.back(), "]");
    EXPECT_EQ(pieces.size(), 4u);
    EXPECT_EQ(python_json(document, "len(d), d[0][\"id\"], repr(d[0][\"from\"]), d[0][\"duration\"], d[1][\"type\"], "
                                    "d[1][\"duration\"], d[0][\"new\"], d[0][\"attribute\"]"),
              "2 1 '\"Q \\\\\"u\\\\\" \\x01\\t\" <sip:300@a.example.test>' 12 page 0 true false")
        << document;
    // Only extensions have messages here.
    add_row(messages, {{messages_col::user, std::to_string(hunt)}, {messages_col::from, party("303")}});
    pieces.clear();
    messages_json(hunt, pieces);
    EXPECT_EQ(joined(pieces), "[]");
}

TEST_F(message_lists, recordings_are_listed_to_their_agent_and_their_groups)
{
    const std::string d = std::to_string(domain);
    const auto recording = [&](const std::string& agent, const std::string& group, const std::string& call_id)
                               REQUIRES(ctrl_run_mutex) {
        return add_row(recs, {{recs_col::c, call_id}, {recs_col::e, agent}, {recs_col::a, group}, {recs_col::d, d}});
    };
    const auto record = [&](const std::string& call_id, const std::string& from) REQUIRES(ctrl_run_mutex) {
        add_row(cdri, {{cdri_col::cid, call_id}, {cdri_col::f, from}, {cdri_col::t, party("600")}, {cdri_col::s, "1700000000.25"}});
    };
    const std::string a = std::to_string(anna), b = std::to_string(bert), q = std::to_string(queue);
    record("c1", "\"Caller \\\"1\\\"\" " + party("301"));
    record("c2", party("302"));
    record("c3", party("303"));
    const int own = recording(a, "", "c1");
    const int queued = recording(b, q, "c2");
    recording(a, "", "no-record");
    const int hunted = recording("", std::to_string(hunt), "c3");
    add_row(recs, {{recs_col::c, "c3"}, {recs_col::e, a}, {recs_col::d, "99"}});
    // The ten newest of the domain are other agents' calls.
    for (int i = 0; i < 10; i++) recording(b, "", "c3");

    const auto list = [](int account, int count) REQUIRES(ctrl_run_mutex) {
        std::list<str> pieces;
        recordings_json(account, count, pieces);
        return joined(pieces);
    };
    EXPECT_EQ(list(anna, 10), "[]");
    EXPECT_EQ(list(anna, 0), "[]");
    EXPECT_EQ(list(0, 100), "[]");
    EXPECT_EQ(list(anna, 100),
              "[{\"file\":" + std::to_string(own) + ",\"from\":\"\\\"Caller \\\\\\\"1\\\\\\\"\\\" <sip:301@a.example.test>\","
              "\"to\":\"<sip:600@a.example.test>\",\"agent\":" + a + ",\"group\":null,\"time\":\"1700000000.25\"}]");
    // The queue on the extension's list lets it hear the queue's calls.
    put_extension_value(anna, str("playrec"), str("600"));
    const std::string with_queue = list(anna, 100);
    EXPECT_EQ(python_json(with_queue, "[r[\"file\"] for r in d], [r[\"group\"] for r in d]"),
              "[" + std::to_string(queued) + ", " + std::to_string(own) + "] [" + q + ", None]");
    EXPECT_EQ(python_json(list(queue, 100), "[r[\"file\"] for r in d], [r[\"agent\"] for r in d]"),
              "[" + std::to_string(queued) + "] [" + b + "]");
    EXPECT_EQ(python_json(list(hunt, 100), "[r[\"file\"] for r in d], [r[\"agent\"] for r in d]"),
              "[" + std::to_string(hunted) + "] [None]");
}

// The domain's lists for its administrators: every mailbox's finished
// messages and every recording of the domain, none of another domain's,
// each with a player and a delete control that carries the token.
TEST_F(message_lists, the_domain_lists_hold_its_mailboxes_messages_and_its_recordings)
{
    const domain_list_texts texts{str("Delete"), str("new")};
    const int other = make_domain("b.example.test");
    const int stranger = make_extension(other, {"201"});
    const auto message = [&](int owner, const char* type, const char* fresh) REQUIRES(ctrl_run_mutex) {
        return add_row(messages, {{messages_col::user, std::to_string(owner)}, {messages_col::type, type}, {messages_col::from, party("300")},
                                  {messages_col::start, std::to_string(start_time) + ".250"}, {messages_col::duration, "75"}, {messages_col::new_, fresh}});
    };
    const int annas = message(anna, "vmail", "true");
    message(anna, "com", "true");  // still being recorded
    const int berts = message(bert, "vmail", "false");
    const int foreign = message(stranger, "vmail", "true");
    const std::string html = text_of(domain_message_rows_html(domain, str("dom_messages.htm"), str("tk-dm"), texts));
    EXPECT_EQ(count_rows(html), 2) << html;
    // Newest first, the mailbox named, the unread one marked.
    const auto control = [](int row) {
        return "name=\"delete_domain_message\" value=\"" + std::to_string(row) + "\"";
    };
    const size_t newest = html.find(control(berts));
    const size_t older = html.find(control(annas));
    ASSERT_NE(newest, std::string::npos) << html;
    ASSERT_NE(older, std::string::npos) << html;
    EXPECT_LT(newest, older);
    EXPECT_NE(html.find("<td class=\"mailbox\">201</td><td class=\"unread_mark\">new</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td class=\"mailbox\">202</td><td class=\"unread_mark\"></td>"), std::string::npos) << html;
    EXPECT_NE(html.find("name=\"delete_domain_message\" value=\"" + std::to_string(annas) + "\""), std::string::npos);
    EXPECT_EQ(html.find("id=" + std::to_string(foreign) + "\""), std::string::npos) << html;
    EXPECT_EQ(count_of(html, "name=\"token\" value=\"tk-dm\""), 2);
    EXPECT_EQ(text_of(domain_message_rows_html(0, str("dom_messages.htm"), str("tk-dm"), texts)), "");

    // Recordings: the parties from a queue's record, else a trunk's.
    const std::string d = std::to_string(domain);
    add_row(cdri, {{cdri_col::cid, "q1"}, {cdri_col::f, party("301")}, {cdri_col::t, party("600")}});
    add_row(cdrt, {{cdrt_col::cid, "t1"}, {cdrt_col::f, party("201")}, {cdrt_col::t, "<sip:5551234@carrier.example.net>"}});
    const int queued = add_row(recs, {{recs_col::c, "q1"}, {recs_col::e, std::to_string(bert)}, {recs_col::a, std::to_string(queue)}, {recs_col::d, d},
                                      {recs_col::t, std::to_string(start_time)}});
    const int trunked = add_row(recs, {{recs_col::c, "t1"}, {recs_col::e, std::to_string(anna)}, {recs_col::a, std::to_string(anna)}, {recs_col::d, d},
                                       {recs_col::t, std::to_string(start_time)}});
    const int elsewhere = add_row(recs, {{recs_col::c, "q1"}, {recs_col::d, std::to_string(other)}});
    const std::string listed =
        text_of(domain_recording_rows_html(domain, str("dom_messages.htm"), str("tk-dm"), texts, 30));
    EXPECT_EQ(count_of(listed, "<tr "), 2) << listed;
    const size_t trunk_row = listed.find("id=\"recording_" + std::to_string(trunked) + "\"");
    const size_t queue_row = listed.find("id=\"recording_" + std::to_string(queued) + "\"");
    ASSERT_NE(trunk_row, std::string::npos) << listed;
    ASSERT_NE(queue_row, std::string::npos) << listed;
    EXPECT_LT(trunk_row, queue_row);
    EXPECT_NE(listed.find("<td class=\"from\">301</td><td class=\"to\">600</td><td class=\"agent\">202</td>"
                          "<td class=\"group\">600</td>"),
              std::string::npos)
        << listed;
    // The agent's own recording names no group beside it.
    EXPECT_NE(listed.find("<td class=\"agent\">201</td><td class=\"group\"></td>"), std::string::npos) << listed;
    EXPECT_NE(listed.find("src=\"playrec.wav?file=" + std::to_string(queued) + "\""), std::string::npos);
    EXPECT_NE(listed.find("name=\"playfile\" value=\"" + std::to_string(trunked) + "\""), std::string::npos);
    EXPECT_EQ(listed.find("file=" + std::to_string(elsewhere) + "\""), std::string::npos) << listed;
    EXPECT_EQ(count_of(text_of(domain_recording_rows_html(domain, str("p.htm"), str("t"), texts, 1)), "<tr "), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
