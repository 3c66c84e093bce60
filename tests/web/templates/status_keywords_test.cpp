// The status keywords: their texts over seeded tables and counters, the
// uptime and free-space arithmetic, the audio cache rows (sorted, once
// each, escaped), the extended status by its setting, and the figures kept
// from anyone but the system's administrators.
#include "web/templates/status_keywords.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "admin/update/software_update.h"
#include "pbx/calls/call_life_cycle.h"
#include "runtime/settings/settings.h"
#include "server/command_line.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/server/dictionary.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class status_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        saved_hooks = status_report_hooks;
        saved_calls = finished_calls;
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        status_report_hooks = saved_hooks;
        finished_calls = saved_calls;
        cdrt.clear();
        cdre.clear();
        cdri.clear();
        cobjs.clear();
        legs.clear();
        registrations.clear();
        fixture::TearDown();
    }
    std::string rendered(const char* text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, str(text), str("status.htm"));
        return joined(request);
    }

    status_report_duties saved_hooks;
    finished_call_counters saved_calls;
};

TEST_F(status_keywords, counters_and_table_sizes_fill_their_texts)
{
    declare_large_tables();
    log_in(session::system_admin);
    finished_calls = {};
    ctrl_write_setting(setting::cdr_keep, str());
    EXPECT_EQ(rendered("{ssi callstat}"), "Total 0/0, Active 0/0 Calls");
    EXPECT_EQ(rendered("{ssi cdrstat}"), "Duration(): trunk = 0, extension = 0, ivr = 0");
    finished_calls.connected = 7;
    finished_calls.unconnected = 3;
    cobjs.add(false);
    for (int i = 0; i < 2; i++) legs.add(false);
    for (int i = 0; i < 3; i++) cdre.add(false);
    cdri.add(false);
    ctrl_write_setting(setting::cdr_keep, str("30d"));
    for (int i = 0; i < 2; i++) domains.add(false);
    for (int i = 0; i < 5; i++) users.add(false);
    EXPECT_EQ(rendered("{ssi callstat}"), "Total 7/3, Active 1/2 Calls");
    EXPECT_EQ(rendered("{ssi cdrstat}"), "Duration(30d): trunk = 0, extension = 3, ivr = 1");
    EXPECT_EQ(rendered("{ssi dom_statistics}"), "Total Domains: 2, Total Accounts: 5");
    http_sessions[str("s0000000000000000002")].type = session::user;
    EXPECT_EQ(rendered("{ssi http_sessions}"),
              "Sessions: 2; HTTP=" + std::to_string(http_requests.size()));
}

TEST_F(status_keywords, constant_texts_and_the_clock)
{
    log_in(session::user);
    EXPECT_EQ(rendered("{ssi version a b}"), vantrel_version);
    const std::string built = rendered("{ssi build_date}");
    EXPECT_EQ(built.size(), std::string("Feb 26 2016 10:19:30").size()) << built;
    EXPECT_EQ(rendered("{ssi build_date x y}"), built);
    EXPECT_EQ(rendered("{ssi copyright}"), "\xC2\xA9");
    EXPECT_EQ(text_of(copyright_span_text(first_release_year)), "\xC2\xA9 2026");
    EXPECT_EQ(text_of(copyright_span_text(2031)), "\xC2\xA9 2026-2031");
    // A clock set before the first release never makes the span run back.
    EXPECT_EQ(text_of(copyright_span_text(1999)), "\xC2\xA9 2026");
    const std::string span = rendered("{ssi copyright2 x}");
    EXPECT_EQ(span.rfind("\xC2\xA9 2026", 0), 0u) << span;
    EXPECT_EQ(span.substr(span.size() - 4), built.substr(built.size() - 13, 4)) << span << " built " << built;
    load_test_zones();
    ctrl_write_setting(setting::timezone, str("Fixed"));
    const std::string date = rendered("{ssi date}");
    EXPECT_EQ(date.substr(0, 2), "20") << date;
    EXPECT_EQ(date.size(), std::string("2016 02 26 10:19:30 6").size()) << date;
}

TEST_F(status_keywords, uptime_and_free_space_arithmetic)
{
    EXPECT_EQ(text_of(uptime_text(2016, 2, 26, 10, 19, 30, 3 * 86400 + 4 * 3600 + 5 * 60 + 6)),
              "2016/2/26 10:19:30 (uptime: 3 days 04:05:06)");
    EXPECT_EQ(text_of(uptime_text(2016, 12, 1, 0, 0, 5, 86400 + 3600 + 61)),
              "2016/12/1 00:00:05 (uptime: 1 days 01:01:01)");
    EXPECT_EQ(text_of(free_share_text(379, 1000)), "37%");
    EXPECT_EQ(text_of(free_share_text(0, 1000)), "0%");
    // Above what 32 bits hold when multiplied by 100.
    EXPECT_EQ(text_of(free_share_text(uint64_t(1) << 40, uint64_t(1) << 41)), "50%");
    EXPECT_EQ(text_of(free_share_text(5, 0)), "");
}

TEST_F(status_keywords, uptime_appends_memory_cache_and_the_extended_report)
{
    log_in(session::super_admin);
    status_report_hooks.audio_stat = [] { return str("WAV cache: 4"); };
    status_report_hooks.registration_report = [] { return str("registrations <ok>"); };
    ctrl_write_setting(setting::extended_status, str("false"));
    const std::string plain = rendered("{ssi uptime}");
    EXPECT_NE(plain.find("(uptime: "), std::string::npos) << plain;
    ASSERT_GE(plain.size(), std::string(") WAV cache: 4").size());
    EXPECT_EQ(plain.substr(plain.size() - std::string(") WAV cache: 4").size()), ") WAV cache: 4") << plain;
    // The clock and the process's memory figures move between two
    // renderings (an allocator that keeps freed blocks moves them at every
    // call): the texts are compared with each run of digits as one mark.
    const auto shape = [](const std::string& text) { return std::regex_replace(text, std::regex("[0-9]+"), "#"); };
    ctrl_write_setting(setting::extended_status, str("reg_ins"));
    EXPECT_EQ(shape(rendered("{ssi uptime}")), shape(plain + "<br>registrations <ok>\r\n"));
    ctrl_write_setting(setting::extended_status, str("true"));
    const std::string with_memory = shape(rendered("{ssi uptime}"));
    EXPECT_EQ(with_memory.rfind(shape(plain + "<br><pre>"), 0), 0u) << with_memory;
    ctrl_write_setting(setting::extended_status, str());
}

TEST_F(status_keywords, the_status_page_reads_the_clock_and_the_uptime_as_the_lists_show_times)
{
    load_test_zones();
    // 26 February 2016 10:19:30 UTC; the zone "Fixed" is two hours ahead.
    const struct {
        const char* zone;
        const char* language;
        const char* shown;
    } clocks[] = {
        {"", "en", "2016/02/26 10:19:30"},
        {"Fixed", "en", "2016/02/26 12:19:30 (Fixed)"},
        {"Fixed", "de", "26.02.2016 12:19:30 (Fixed)"},
        {"<b>", "en", "2016/02/26 10:19:30 (&#60;b&#62;)"},
    };
    for (const auto& c : clocks)
        EXPECT_EQ(text_of(server_time_text(str("1456481970.250"), str(c.zone), str(c.language))), c.shown) << c.zone;

    const struct {
        int64_t seconds;
        const char* label;
        const char* shown;
    } spans[] = {
        {3 * 86400 + 4 * 3600 + 5 * 60 + 6, "days", "3 days 04:05:06"},
        {59, "days", "0 days 00:00:59"},
        {-5, "days", "0 days 00:00:00"},
        {400 * 86400 + 86399, "Tage", "400 Tage 23:59:59"},
        {86400, "<i>d</i>", "1 &#60;i&#62;d&#60;/i&#62; 00:00:00"},
    };
    for (const auto& c : spans) EXPECT_EQ(text_of(uptime_span_text(c.seconds, str(c.label))), c.shown) << c.seconds;

    log_in(session::system_admin, {{"lang", "en"}});
    set_translation(str("status.htm"), str("days"), str("en"), str("days"));
    const std::string span = rendered("{ssi uptime_span days}");
    EXPECT_NE(span.find(" days "), std::string::npos) << span;
    ctrl_write_setting(setting::timezone, str("Fixed"));
    const std::string clock = rendered("{ssi server_time}");
    EXPECT_EQ(clock.size(), std::string("2016/02/26 12:19:30 (Fixed)").size()) << clock;
    EXPECT_EQ(clock.substr(clock.size() - 8), " (Fixed)") << clock;
    ctrl_write_setting(setting::timezone, str());
}

TEST_F(status_keywords, each_figure_of_the_status_page_is_written_alone)
{
    declare_large_tables();
    system_log_capture log({log_category::WEBSERVER});
    log_in(session::system_admin);
    finished_calls = {};
    finished_calls.connected = 7;
    finished_calls.unconnected = 3;
    cobjs.add(false);
    for (int i = 0; i < 2; i++) legs.add(false);
    for (int i = 0; i < 4; i++) registrations.add(false);
    for (int i = 0; i < 2; i++) domains.add(false);
    for (int i = 0; i < 5; i++) users.add(false);
    http_sessions[str("s0000000000000000002")].type = session::user;
    status_report_hooks.cache_filenames = [] { return str("b.wav,a.wav,,b.wav"); };
    const domain_reader system(writer_role::system_admin);
    const struct {
        const char* name;
        std::string shown;
    } figures[] = {
        {"calls", "1"},
        {"call_legs", "2"},
        {"answered_calls", "7"},
        {"unanswered_calls", "3"},
        {"registrations", "4"},
        {"domains", "2"},
        {"accounts", "5"},
        {"web_sessions", "2"},
        {"web_connections", std::to_string(http_requests.size())},
        {"audio_cache_files", "2"},
    };
    for (const auto& c : figures) {
        EXPECT_EQ(text_of(status_figure(str(c.name), system)), c.shown) << c.name;
        EXPECT_EQ(rendered((std::string("{ssi status_figure ") + c.name + "}").c_str()), c.shown) << c.name;
    }
    for (const char* name : {"memory_in_use", "memory_obtained", "memory_given_back"}) {
        const std::string shown = text_of(status_figure(str(name), system));
        ASSERT_GT(shown.size(), 4u) << name;
        EXPECT_EQ(shown.substr(shown.size() - 4), " KiB") << name;
        EXPECT_EQ(shown.find_first_not_of("0123456789"), shown.size() - 4) << shown;
    }
    // The in-use figure is the one "uptime" writes first in its memory part.
    const std::string uptime = rendered("{ssi uptime}");
    const std::string in_use = text_of(status_figure(str("memory_in_use"), system));
    EXPECT_NE(uptime.find(") (" + in_use.substr(0, in_use.size() - 4) + " "), std::string::npos) << uptime;
    // What belongs to a domain the super administrator hid is counted for
    // him alone: a call with a leg, a binding, an account and the domain.
    const int hidden = domains.add(false);
    domains.set(hidden, domains_col::visible, str("false"), false);
    const int call = cobjs.add(false);
    cobjs.set(call, cobjs_col::domain, str(hidden, 1), false);
    legs.set(legs.add(false), legs_col::ref, str(call, 1), false);
    registrations.set(registrations.add(false), registrations_col::domain, str(hidden, 1), false);
    users.set(users.add(false), users_col::domain, str(hidden, 1), false);
    const domain_reader super(writer_role::super_admin);
    for (const char* name : {"calls", "call_legs", "registrations", "domains", "accounts"}) {
        SCOPED_TRACE(name);
        const int before = std::stoi(text_of(status_figure(str(name), super))) - 1;
        EXPECT_EQ(text_of(status_figure(str(name), system)), std::to_string(before));
        EXPECT_EQ(rendered((std::string("{ssi status_figure ") + name + "}").c_str()), std::to_string(before));
    }
    // The status lines of the domains and of the calls leave them out too.
    const auto figure = [&](const char* name) { return text_of(status_figure(str(name), system)); };
    EXPECT_EQ(rendered("{ssi dom_statistics}"),
              "Total Domains: " + figure("domains") + ", Total Accounts: " + figure("accounts"));
    EXPECT_NE(rendered("{ssi callstat}").find("Active " + figure("calls") + "/" + figure("call_legs") + " Calls"),
              std::string::npos);
    // A name the page gets wrong shows nothing and is logged.
    EXPECT_EQ(rendered("[{ssi status_figure}][{ssi status_figure token}]"), "[][]");
    EXPECT_EQ(log.level_of("status_figure: no figure token in status.htm"), 3);
    status_report_hooks.registration_report = [] { return str("registrations <ok>"); };
    ctrl_write_setting(setting::extended_status, str("reg_ins"));
    EXPECT_EQ(rendered("{ssi extended_status}"), "<br>registrations <ok>\r\n");
    ctrl_write_setting(setting::extended_status, str());
    EXPECT_EQ(rendered("[{ssi extended_status}]"), "[]");
}

TEST_F(status_keywords, audio_cache_rows_are_sorted_once_each_and_escaped)
{
    log_in(session::system_admin, {{"token", "tk-status"}});
    status_report_hooks.cache_filenames = [] { return str("b.wav,a.wav,,b.wav,<x>.wav,hold&wait #2.wav"); };
    const std::string rows = rendered("{ssi audio_cache_files}");
    // Each clear icon posts the key, the file and the session's token back
    // to the page after the page's confirmation.
    const auto row = [](const char* shown) {
        return std::string("<tr><td></td><td class=\"cText\">") + shown +
               "</td><td><form class=\"post_control\" method=\"post\" action=\"status.htm\" "
               "style=\"display:inline;margin:0\" onsubmit=\"return confirm_clear();\">"
               "<input type=\"hidden\" name=\"clear_wavcache\" value=\"true\"><input type=\"hidden\" name=\"file\" "
               "value=\"" + shown + "\"><input type=\"hidden\" name=\"token\" value=\"tk-status\">"
               "<button type=\"submit\" title=\"Clear\" style=\"border:0;background:none;padding:0;cursor:pointer\">"
               "<img src=\"img/delete.gif\" alt=\"Clear\"></button></form></td></tr>\r\n";
    };
    // The field carries the name escaped for the attribute only, so that the
    // posted form reads it back whole.
    EXPECT_EQ(rows, row("&#60;x&#62;.wav") + row("a.wav") + row("b.wav") + row("hold&#38;wait #2.wav"));
    // The engine's own form: names after a comma and a blank are the same
    // files, counted once, and their controls post the names it holds.
    status_report_hooks.cache_filenames = [] { return str("a.wav, b.wav, hold&wait #2.wav, a.wav"); };
    EXPECT_EQ(rendered("{ssi audio_cache_files}"), row("a.wav") + row("b.wav") + row("hold&#38;wait #2.wav"));
    EXPECT_EQ(rendered("{ssi status_figure audio_cache_files}"), "3");
    status_report_hooks.cache_filenames = [] { return str(); };
    EXPECT_EQ(rendered("[{ssi audio_cache_files}]"), "[]");
}

TEST_F(status_keywords, the_figures_of_the_server_are_for_its_administrators)
{
    system_log_capture log({log_category::WEBSERVER});
    status_report_hooks.audio_stat = [] { return str("WAV cache: 0"); };
    status_report_hooks.cache_filenames = [] { return str("a.wav"); };
    status_report_hooks.call_port_rows = [](const str&, const str&, const std::set<int>&) { return str("<tr>port</tr>"); };
    const char* const guarded[] = {"cwd",         "http_sessions",        "dom_statistics", "callstat",
                                   "cdrstat",     "emailstat a b",        "fsstat",         "uptime",
                                   "audio_cache_files", "mac",            "call_ports",     "uptime_span days",
                                   "status_figure calls", "extended_status"};
    for (session::session_t type : {session::domain_admin, session::user}) {
        log_in(type, {{"domain", "1"}});
        for (const char* include : guarded) {
            SCOPED_TRACE(include);
            EXPECT_EQ(rendered((std::string("[{ssi ") + include + "}]").c_str()), "[]");
        }
    }
    EXPECT_EQ(log.level_of("Unknown SSI command fsstat"), 1);
    log_in(session::system_admin);
    EXPECT_NE(rendered("{ssi cwd}"), "");
    EXPECT_NE(rendered("{ssi fsstat}").find('%'), std::string::npos);
    EXPECT_EQ(rendered("{ssi call_ports}"), "<tr>port</tr>");
    EXPECT_NE(rendered("{ssi emailstat sent failed}").find(" 0 "), std::string::npos);
}

}  // namespace

namespace {

TEST_F(status_keywords, the_update_progress_names_its_state_in_the_pages_words)
{
    log_in(session::user);
    EXPECT_EQ(rendered("{ssi update_progress}"), "");
    log_in(session::system_admin);
    for (const char* key : {"update_state", "update_files", "update_idle", "update_running", "update_done",
                            "update_failed"})
        set_translation(str("status.htm"), str(key), str("en"), str("<") + str(key) + str(">"));
    const struct {
        bool initiated, finished, success;
        int done, total;
        const char* state;
    } cases[] = {
        {false, false, false, 0, 0, "update_idle"},
        {true, false, false, 1, 3, "update_running"},
        {true, true, true, 3, 3, "update_done"},
        {true, true, false, 0, 0, "update_failed"},
    };
    for (const auto& c : cases) {
        update_progress = {.total = c.total, .done = c.done, .initiated = c.initiated, .finished = c.finished,
                           .success = c.success, .failure = str()};
        const std::string yes_no[] = {"false", "true"};
        EXPECT_EQ(rendered("{ssi update_progress}"),
                  "<dl class=\"figures\" id=\"update_progress\" data-initiated=\"" + yes_no[c.initiated] +
                      "\" data-finished=\"" + yes_no[c.finished] +
                      "\"><dt>&#60;update_state&#62;</dt><dd id=\"update_state\">&#60;" + c.state +
                      "&#62;</dd><dt>&#60;update_files&#62;</dt><dd id=\"update_files\"><span id=\"update_done\">" +
                      std::to_string(c.done) + "</span> / <span id=\"update_total\">" + std::to_string(c.total) +
                      "</span></dd></dl>\r\n")
            << c.state;
    }
    update_progress = software_update_progress();
    clear_translations();
}

// A failed update says why on the page, in the words the log gives, and a
// finished one has no reason to tell.
TEST_F(status_keywords, a_failed_update_names_its_reason)
{
    log_in(session::super_admin, {{"lang", "en"}});
    set_translation(str("status.htm"), str("update_failed"), str("en"), str("The update failed: %1."));
    set_translation(str("status.htm"), str("update_done"), str("en"), str("Done %1."));
    const struct {
        bool success;
        const char* failure;
        const char* shown;
    } cases[] = {
        {false, "http://u.test/l.xml is not an https:// address", "The update failed: http://u.test/l.xml is not an https:// address."},
        {false, "", "The update failed: no reason was given."},
        {true, "", "Done %1."},
    };
    for (const auto& c : cases) {
        update_progress = {.total = 0, .done = 0, .initiated = true, .finished = true, .success = c.success,
                           .failure = str(c.failure)};
        const std::string page = rendered("{ssi update_progress}");
        EXPECT_NE(page.find(std::string("<dd id=\"update_state\">") + c.shown + "</dd>"), std::string::npos) << page;
    }
    update_progress = software_update_progress();
    clear_translations();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
