// The memory report: all 67 labels in their order and form on a fresh
// system, the figures of the runtime services and of the control half
// following what they count, the counts of other subsystems once these
// register, the table labels that differ from the table names, and the
// escaped form the status page shows.
#include "server/memory_report.h"

#include <sstream>
#include <string>
#include <vector>

#include "crypto/tls/tls.h"
#include "crypto/tls/tls_session_cache.h"
#include "db/schema.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/message_link.h"
#include "server/settings.h"
#include "server/threads.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

const char* const labels[meminfo_line_count] = {
    "call_port_index", "sip_connections", "ip_adr_cache", "reg_ins", "ipadr2regs", "confmixs",
    "sip_connection_objects", "pending_packets", "srvtrunks", "log_entries", "dialog_cseqs", "srv_queue",
    "publishers", "moh_rtps", "tls_sessions", "ringtone_entries", "pnp_entries", "pnp_prefix", "pnp_user_agent",
    "ctrl_queue", "sessions", "web_requests", "current_ajax_acd_agents", "current_ajax_acd_calls",
    "authentication_failures", "authentication_list", "sip_thread_queue", "rtp_thread_queue", "http_thread_queue",
    "callback_objects", "timeout_objects", "domains", "domain_alias", "users", "user_alias", "extensions",
    "attendants", "auto_callbacks", "callingcards", "hunts", "hoots", "srvflags", "ivrnodes", "acds", "conferences",
    "schedules", "wipers", "registrations", "regidx", "dial_plan", "dial_plan_entry", "calls", "legs", "trunk_cdr",
    "ext_cdr", "ivr_cdr", "messages", "adrbook", "trunks", "colines", "lamps", "mohs", "button_lists", "buttons",
    "pnp_parms", "csta_sessions", "sip_loop_gap_ms",
};

struct report_line {
    std::string label;
    std::string value;
};

// The report cut at CR LF into label and value; a line without ": " keeps
// its whole text as the label.
std::vector<report_line> lines_of(const str& report, bool& well_formed)
{
    std::vector<report_line> result;
    std::string rest = text(report);
    well_formed = rest.size() >= 2 && rest.substr(rest.size() - 2) == "\r\n";
    size_t start = 0;
    for (;;) {
        const size_t end = rest.find("\r\n", start);
        if (end == std::string::npos) break;
        const std::string line = rest.substr(start, end - start);
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            well_formed = false;
            result.push_back({line, ""});
        } else {
            result.push_back({line.substr(0, colon), line.substr(colon + 2)});
        }
        start = end + 2;
    }
    return result;
}

std::string value_of(const str& report, const std::string& label)
{
    bool well_formed = false;
    for (const report_line& line : lines_of(report, well_formed))
        if (line.label == label) return line.value;
    return "(missing)";
}

int count_of(const str& report, const std::string& label)
{
    return std::stoi(value_of(report, label));
}

class memory_report_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
        declare_csta_monitors();
        meminfo_sources = memory_report_sources();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        meminfo_sources = memory_report_sources();
        cobjs.clear();
        cdrt.clear();
        autocallback.clear();
        bw_clear_all();
        clear_srv_queue();
    }

    working_folder folder;
};

TEST_F(memory_report_test, a_fresh_system_gives_all_67_lines_in_order)
{
    mutex_guard control(ctrl_run_mutex);
    const str report = get_meminfo();
    bool well_formed = false;
    const std::vector<report_line> lines = lines_of(report, well_formed);
    EXPECT_TRUE(well_formed) << text(report);
    ASSERT_EQ(lines.size(), size_t(meminfo_line_count)) << text(report);
    for (int i = 0; i < meminfo_line_count; i++) {
        EXPECT_EQ(lines[size_t(i)].label, labels[i]) << "line " << i + 1;
        const std::string& value = lines[size_t(i)].value;
        if (i < 31 || i == meminfo_line_count - 1) {
            EXPECT_FALSE(value.empty()) << labels[i];
            // Counts are decimal; the web client's line starts with its total.
            EXPECT_EQ(value.find_first_not_of(i == 21 ? "0123456789 :." : "-0123456789"), std::string::npos)
                << labels[i] << ": " << value;
        } else {
            // Tables that never had a row: next id 1, no rows.
            EXPECT_EQ(value.rfind("idx=1 size=0 col=", 0), 0u) << labels[i] << ": " << value;
        }
    }
    // Counts of subsystems that are not there yet read 0.
    for (const char* label : {"call_port_index", "sip_connections", "reg_ins", "sessions",
                              "pnp_entries", "current_ajax_acd_calls", "sip_loop_gap_ms"})
        EXPECT_EQ(value_of(report, label), "0") << label;
    EXPECT_EQ(value_of(report, "web_requests"), "0");
}

TEST_F(memory_report_test, table_lines_carry_the_statistics_under_their_own_labels)
{
    mutex_guard control(ctrl_run_mutex);
    const int call = cobjs.add(false);
    cobjs.set(call, cobjs_col::state, str("idle"), false);
    cdrt.add(false);
    cdrt.add(false);
    autocallback.add(false);
    const str report = get_meminfo();
    EXPECT_EQ(value_of(report, "calls"), text(cobjs.get_statistics()));
    EXPECT_EQ(value_of(report, "calls").rfind("idx=2 size=1 ", 0), 0u);
    EXPECT_EQ(value_of(report, "trunk_cdr"), text(cdrt.get_statistics()));
    EXPECT_EQ(value_of(report, "trunk_cdr").rfind("idx=3 size=2 ", 0), 0u);
    EXPECT_EQ(value_of(report, "auto_callbacks"), text(autocallback.get_statistics()));
    EXPECT_EQ(value_of(report, "ext_cdr"), text(cdre.get_statistics()));
    EXPECT_EQ(value_of(report, "ivr_cdr"), text(cdri.get_statistics()));
    EXPECT_EQ(value_of(report, "csta_sessions"), text(csta_monitors.get_statistics()));
    // Tables without a line of their own.
    for (const char* absent : {"cobjs", "cdrt", "autocallback", "cdr", "orbits", "macs", "rates"})
        EXPECT_EQ(value_of(report, absent), "(missing)") << absent;
}

TEST_F(memory_report_test, runtime_and_control_figures_follow_what_they_count)
{
    mutex_guard control(ctrl_run_mutex);
    const str before = get_meminfo();

    // One more timer armed on the control queue: one more entry, and one
    // more live timeout and callback record.
    timeout armed;
    armed.callback(http_thread_queue, rtimestamp::s2ticks(3600), callback_argument([] {}));
    morvek_post(str("<sns:Reset/>"));
    // A failure over a stream: one record, the peer's address's.
    authentication_result(rtimestamp::now(), ip_port(str(192, 0, 2, 44), 5060), 16, 2, str());
    start_log();
    log_add_message(log_category::GENERAL, 1, 0, str("one more line"), empty_str);

    const str after = get_meminfo();
    EXPECT_EQ(count_of(after, "http_thread_queue"), count_of(before, "http_thread_queue") + 1);
    EXPECT_EQ(count_of(after, "timeout_objects"), count_of(before, "timeout_objects") + 1);
    EXPECT_GE(count_of(after, "callback_objects"), count_of(before, "callback_objects") + 1);
    EXPECT_EQ(count_of(after, "srv_queue"), count_of(before, "srv_queue") + 1);
    EXPECT_EQ(count_of(after, "authentication_failures"), count_of(before, "authentication_failures") + 1);
    EXPECT_EQ(count_of(after, "authentication_list"), count_of(before, "authentication_list") + 1);
    EXPECT_EQ(count_of(after, "log_entries"), int(log_lines().size()));
    EXPECT_EQ(count_of(after, "ctrl_queue"), ctrl_queue_size());
    armed.clear();
    EXPECT_EQ(count_of(get_meminfo(), "http_thread_queue"), count_of(before, "http_thread_queue"));

    // The TLS session cache, which takes its own lock.
    const int sessions = count_of(get_meminfo(), "tls_sessions");
    tls_session resumable;
    ASSERT_TRUE(session_store(str("memory-report-session"), resumable));
    EXPECT_EQ(count_of(get_meminfo(), "tls_sessions"), sessions + 1);
    session_delete(str("memory-report-session"));
    EXPECT_EQ(count_of(get_meminfo(), "tls_sessions"), sessions);
}

TEST_F(memory_report_test, registered_sources_are_shown_on_their_lines)
{
    mutex_guard control(ctrl_run_mutex);
    // Each source answers a number of its own, so a swapped line shows.
    memory_report_sources& s = meminfo_sources;
    s.call_port_index = [] { return 101; };
    s.sip_connections = [] { return 102; };
    s.reg_ins = [] { return 104; };
    s.ipadr2regs = [] { return 105; };
    s.confmixs = [] { return 106; };
    s.sip_connection_objects = [] { return 107; };
    s.pending_packets = [] { return 108; };
    s.srvtrunks = [] { return 109; };
    s.dialog_cseqs = [] { return 111; };
    s.publishers = [] { return 113; };
    s.moh_rtps = [] { return 114; };
    s.ringtone_entries = [] { return 116; };
    s.pnp_entries = [] { return 117; };
    s.pnp_prefix = [] { return 118; };
    s.pnp_user_agent = [] { return 119; };
    s.sessions = [] { return 121; };
    s.web_requests = [] { return str("2 203.0.113.5:7 ip.example.net:1"); };
    s.current_ajax_acd_agents = [] { return 123; };
    s.current_ajax_acd_calls = [] { return 124; };
    s.sip_loop_gap_ms = [] { return 125; };
    const str report = get_meminfo();
    const struct {
        const char* label;
        const char* value;
    } cases[] = {
        {"call_port_index", "101"}, {"sip_connections", "102"}, {"reg_ins", "104"}, {"ipadr2regs", "105"},
        {"confmixs", "106"}, {"sip_connection_objects", "107"}, {"pending_packets", "108"}, {"srvtrunks", "109"},
        {"dialog_cseqs", "111"}, {"publishers", "113"}, {"moh_rtps", "114"}, {"ringtone_entries", "116"}, {"pnp_entries", "117"}, {"pnp_prefix", "118"}, {"pnp_user_agent", "119"},
        {"sessions", "121"}, {"web_requests", "2 203.0.113.5:7 ip.example.net:1"},
        {"current_ajax_acd_agents", "123"}, {"current_ajax_acd_calls", "124"}, {"sip_loop_gap_ms", "125"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_of(report, c.label), c.value) << c.label;
}

TEST_F(memory_report_test, the_status_page_form_is_escaped)
{
    mutex_guard control(ctrl_run_mutex);
    meminfo_sources.web_requests = [] { return str("1 <script>x&y</script>:1"); };
    const std::string page = text(get_meminfo_html());
    EXPECT_EQ(page.rfind("<br><pre>call_port_index: 0\r\n", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 8), "</pre>\r\n");
    EXPECT_NE(page.find("web_requests: 1 &lt;script&gt;x&amp;y&lt;/script&gt;:1\r\n"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
