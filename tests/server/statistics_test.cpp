// The 3-second sampler on the fake clocks: where the day starts, closing a
// slot every 120 samples (maximum, rounded average, traffic), the fixed grid
// of the samples, the end-of-day e-mail and the mid-day resynchronisation,
// the public address look-up (HTTPS only) and its answers, the billing job.
#include "server/statistics.h"

#include "server/keep_alive.h"
#include "server/listening_ports.h"

#include <map>
#include <string>
#include <vector>

#include "db/schema.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/trunk_usage.h"
#include "server/usage_charts.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/support/table_row_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

std::vector<int> cpu_usage;
size_t cpu_next = 0;
uint64_t sip_counter = 0;
uint64_t web_counter = 0;
std::vector<std::string> requested_urls;
int billing_runs = 0;
int mos_clears = 0;
struct sent_email {
    std::string recipients;
    std::vector<int> sizes;
};
std::vector<sent_email> emails;
// The counters by domain the engine and the web server hand the sampler.
std::map<int, uint64_t> sip_by_domain;
std::map<int, uint64_t> web_by_domain;

int next_cpu_usage()
{
    return cpu_next < cpu_usage.size() ? cpu_usage[cpu_next++] : 0;
}

void restore(setting which) REQUIRES(ctrl_run_mutex)
{
    ctrl_write_setting(which, str(definition_of(which).default_value));
}

class statistics_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        // Timers other tests of this program left on the control queue would
        // run inside run_for and be counted: clear the known ones and run off
        // whatever else is still there.
        keep_alive_timeout.clear();
        http_port_timer.clear();
        for (int guard = 0; guard < 100 && http_thread_queue.size() > 0; guard++) http_thread_queue.next();
        install_fake_clocks();
        load_test_zone();
        set_time_of_day(10, 0, 0);
        cpu_usage.clear();
        cpu_next = 0;
        sip_counter = 0;
        web_counter = 0;
        requested_urls.clear();
        billing_runs = 0;
        mos_clears = 0;
        emails.clear();
        sip_by_domain.clear();
        web_by_domain.clear();
        traffic_of_domains.clear();
        statistics_hooks.sip_received_by_domain = [](std::map<int, uint64_t>& counts) { counts = sip_by_domain; };
        statistics_hooks.web_requests_by_domain = [](std::map<int, uint64_t>& counts) { counts = web_by_domain; };
        statistics_hooks.take_media_cpu_usage = next_cpu_usage;
        statistics_hooks.sip_received = [] { return sip_counter; };
        statistics_hooks.web_requests = [] { return web_counter; };
        statistics_hooks.web_get_url = [](const str& url, void (*)(int, const str&)) {
            requested_urls.push_back(text(url));
        };
        statistics_hooks.run_billing_job = [] { billing_runs++; };
        statistics_hooks.get_mos_graph = [] { return str("mos"); };
        statistics_hooks.clear_mos_graph = [] { mos_clears++; };
        statistics_hooks.send_performance_email = [](const str& recipients, const str& performance,
                                                     const str& calls, const str& registrations, const str& mos,
                                                     const str& traffic) {
            emails.push_back({text(recipients),
                              {performance.length(), calls.length(), registrations.length(), mos.length(),
                               traffic.length()}});
        };
        last_sip_received = 0;
        last_web_requests = 0;
        public_ip_counter = 0;
        billing_counter = 0;
        start_statistics();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        statistics_timeout.clear();
        statistics_hooks = statistics_duties();
        traffic_of_domains.clear();
        domains.clear();
        for (setting which : {setting::email_cpu_report, setting::ip_routing_list, setting::ip_public_ip_service_url,
                              setting::ip_public_ip_interval, setting::timezone, setting::email_list_performance})
            restore(which);
        update_ip_routing_list(ctrl_read_registry(setting::ip_routing_list));
        remove_fake_clocks();
    }

    // Runs the control timer queue as its thread would, for that many ms of
    // the fake clocks; late_ms is how late each run starts after its due time.
    static int run_for(int64_t ms, int late_ms = 0)
    {
        const int64_t end = mono_ns + ms * 1'000'000;
        int runs = 0;
        for (int guard = 0; guard < 100000; guard++) {
            rtimestamp now;
            int id = 0;
            const int wait = http_thread_queue.delay(now, id, false);
            if (wait < 0 || mono_ns + int64_t(wait + late_ms) * 1'000'000 > end) break;
            advance_ms(wait + late_ms);
            http_thread_queue.next();
            runs++;
        }
        if (end > mono_ns) advance_ms((end - mono_ns) / 1'000'000);
        return runs;
    }
};

TEST_F(statistics_test, the_day_starts_at_the_slot_of_the_local_time)
{
    mutex_guard control(ctrl_run_mutex);
    EXPECT_EQ(day_slot, 100);  // 10:00 UTC
    ctrl_write_setting(setting::timezone, str("Plus2"));
    set_time_of_day(10, 5, 59);
    start_statistics();
    EXPECT_EQ(day_slot, 120);  // 12:05 local: the slot of 12:00
    set_time_of_day(23, 59, 0);
    ctrl_write_setting(setting::timezone, str("GMT"));
    start_statistics();
    EXPECT_EQ(day_slot, 239);  // the sampler never rounds up to the next day
    EXPECT_TRUE(statistics_timeout.pending());
    EXPECT_EQ(run_for(2999), 0);
    EXPECT_EQ(run_for(1), 1);
}

TEST_F(statistics_test, every_120_samples_close_a_slot)
{
    mutex_guard control(ctrl_run_mutex);
    // 119 samples of 10 and one of 71: maximum 71, average (1190 + 71) / 120
    // = 10.5 rounds to 11.
    cpu_usage.assign(119, 10);
    cpu_usage.push_back(71);
    sip_counter = 1000;
    web_counter = 5;
    run_for(3 * 119 * 1000);
    EXPECT_EQ(cpu_sample_index, 119);
    EXPECT_EQ(day_slot, 100);
    run_for(3000);
    EXPECT_EQ(cpu_sample_index, 0);
    EXPECT_EQ(performance_max[100], 71);
    EXPECT_EQ(performance_avg[100], 11);
    EXPECT_EQ(sip_traffic[100], 1000);
    EXPECT_EQ(web_traffic[100], 5);
    EXPECT_EQ(day_slot, 101);

    // The next slot counts only what came since.
    cpu_usage.assign(120, 0);
    cpu_next = 0;
    sip_counter = 1600;
    web_counter = 5;
    run_for(3 * 120 * 1000);
    EXPECT_EQ(performance_max[101], 0);
    EXPECT_EQ(performance_avg[101], 0);
    EXPECT_EQ(sip_traffic[101], 600);
    EXPECT_EQ(web_traffic[101], 0);
    EXPECT_EQ(traffic_peak(usage_reach{}), 1000);
    EXPECT_EQ(day_slot, 102);
}

// Another system administrator's traffic is the sum of the domains he
// reaches: a hidden domain's packets are the super administrator's alone.
TEST_F(statistics_test, each_domain_keeps_its_own_traffic_and_a_reach_sums_its_domains)
{
    mutex_guard control(ctrl_run_mutex);
    const int shown = add_row(domains, {{domains_col::name, "shown.example.test"}});
    const int hidden = add_row(domains, {{domains_col::name, "hidden.example.test"}});
    const usage_reach his{false, {shown}};
    const usage_reach both{false, {shown, hidden}};
    sip_counter = 1000;
    web_counter = 6;
    sip_by_domain = {{shown, 300}, {hidden, 700}};
    web_by_domain = {{shown, 5}};
    run_for(3 * 120 * 1000);
    ASSERT_EQ(day_slot, 101);
    EXPECT_EQ(traffic_of_domains[shown].sip[100], 300);
    EXPECT_EQ(traffic_of_domains[shown].web[100], 5);
    EXPECT_EQ(traffic_of_domains[hidden].sip[100], 700);

    // The next slot counts what came since; a domain the engine counts no
    // more had none; one first counted now has all its count in it.
    sip_counter = 1600;
    sip_by_domain = {{shown, 400}};
    const int later = add_row(domains, {{domains_col::name, "later.example.test"}});
    web_by_domain = {{shown, 5}, {later, 40}};
    run_for(3 * 120 * 1000);
    EXPECT_EQ(traffic_of_domains[shown].sip[101], 100);
    EXPECT_EQ(traffic_of_domains[shown].web[101], 0);
    EXPECT_EQ(traffic_of_domains[hidden].sip[101], 0);
    EXPECT_EQ(traffic_of_domains[later].web[101], 40);

    EXPECT_EQ(traffic_peak(usage_reach{}), 1000);
    EXPECT_EQ(traffic_peak(his), 300);
    EXPECT_EQ(traffic_peak(both), 1000);
    EXPECT_EQ(traffic_peak(usage_reach{false, {}}), 0);
    // His chart is drawn on his own scale, from his own slots.
    EXPECT_FALSE(traffic_graph(his) == traffic_graph(usage_reach{}));
    EXPECT_TRUE(traffic_graph(usage_reach{false, {}}) == traffic_graph(usage_reach{false, {hidden + 100}}));

    // A removed domain's traffic goes when the next slot closes.
    domains.remove(hidden);
    run_for(3 * 120 * 1000);
    EXPECT_EQ(traffic_of_domains.count(hidden), 0u);
    EXPECT_EQ(traffic_of_domains.count(shown), 1u);
}

TEST_F(statistics_test, samples_keep_a_fixed_three_second_grid)
{
    // Each run starts 1 s late; the next is still due on the 3-second grid.
    run_for(3000);
    const rtimestamp first = statistics_next_run;
    // Due at 6 s, run at 7, 10, ..., 31 s: nine runs within 30 s.
    const int runs = run_for(30000, 1000);
    EXPECT_EQ(runs, 9);
    rtimestamp expected = first;
    expected += rtimestamp::s2ticks(3 * runs);
    EXPECT_EQ(statistics_next_run.get_string(), expected.get_string());
}

TEST_F(statistics_test, the_end_of_the_day_sends_the_performance_email)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* report;
        const char* recipients;
        bool sent;
    } cases[] = {
        {"true", "ops@example.com", true},
        {"", "ops@example.com;boss@example.com", true},
        {"false", "ops@example.com", false},
        {"true", "", false},
    };
    for (const auto& c : cases) {
        emails.clear();
        mos_clears = 0;
        ctrl_write_setting(setting::email_cpu_report, str(c.report));
        ctrl_write_setting(setting::email_list_performance, str(c.recipients));
        day_slot = 239;
        cpu_sample_index = 119;
        statistics_timer();
        EXPECT_EQ(day_slot, 0) << c.report << c.recipients;
        EXPECT_EQ(mos_clears, 1) << c.report << c.recipients;
        ASSERT_EQ(emails.size(), c.sent ? 1u : 0u) << c.report << c.recipients;
        if (c.sent) {
            EXPECT_EQ(emails[0].recipients, c.recipients);
            EXPECT_EQ(emails[0].sizes, (std::vector<int>{12642, 12642, 12642, 3, 12642}));
        }
        statistics_timeout.clear();
    }
}

TEST_F(statistics_test, mid_day_puts_the_slot_back_in_step_with_the_clock)
{
    mutex_guard control(ctrl_run_mutex);
    // Late samples have left the sampler at slot 119 while the clock says
    // 12:30 (slot 125).
    day_slot = 119;
    cpu_sample_index = 119;
    set_time_of_day(12, 30, 0);
    statistics_timer();
    EXPECT_EQ(day_slot, 125);
    // Other slots just advance.
    day_slot = 60;
    cpu_sample_index = 119;
    statistics_timer();
    EXPECT_EQ(day_slot, 61);
}

TEST_F(statistics_test, the_public_address_is_asked_over_https_at_its_interval)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::ip_public_ip_service_url, str("https://ip.example.net/"));
    ctrl_write_setting(setting::ip_public_ip_interval, str("10"));
    // 10 s taken up to the next multiple of 3: the 4th sample (12 s), then
    // on average every 10 s: 21 s, 30 s (remainders 2, 1, 0), ...
    run_for(11000);
    EXPECT_TRUE(requested_urls.empty());
    run_for(1000);
    ASSERT_EQ(requested_urls.size(), 1u);
    EXPECT_EQ(requested_urls[0], "https://ip.example.net/");
    run_for(18000);
    EXPECT_EQ(requested_urls.size(), 3u);
    EXPECT_EQ(public_ip_counter, 0);

    // 5 s or less switches it off; so does an empty URL.
    requested_urls.clear();
    ctrl_write_setting(setting::ip_public_ip_interval, str("5"));
    run_for(60000);
    ctrl_write_setting(setting::ip_public_ip_interval, str("10"));
    ctrl_write_setting(setting::ip_public_ip_service_url, str(""));
    run_for(60000);
    EXPECT_TRUE(requested_urls.empty());

    // A plain HTTP service is never asked, and the refusal is logged once.
    start_log();
    ctrl_write_setting(setting::ip_public_ip_service_url, str("http://ip.example.net/"));
    run_for(60000);
    EXPECT_TRUE(requested_urls.empty());
    int refusals = 0;
    for (const std::string& line : log_lines())
        if (line == "The public address service http://ip.example.net/ is not asked: only an https URL is used")
            refusals++;
    EXPECT_EQ(refusals, 1);
    EXPECT_TRUE(public_ip_url_allowed(str("HTTPS://ip.example.net")));
    EXPECT_FALSE(public_ip_url_allowed(str("https://")));
    EXPECT_FALSE(public_ip_url_allowed(str("ftp://ip.example.net")));
}

TEST_F(statistics_test, answers_of_the_public_address_service)
{
    mutex_guard control(ctrl_run_mutex);
    // The public address shows through a route whose local address is
    // "public"; a route lookup sends nothing.
    ctrl_write_setting(setting::ip_routing_list, str("198.51.100.0/255.255.255.0/public"));
    update_ip_routing_list(ctrl_read_registry(setting::ip_routing_list));
    const str destination(198, 51, 100, 9);
    const str earlier(192, 0, 2, 1);
    const str v6 = parse_ip_address(str("2001:db8::7"));
    const struct {
        int status;
        const char* body;
        str expected;
    } cases[] = {
        {200, "203.0.113.7", str(203, 0, 113, 7)},
        {204, "203.0.113.8\r\n", str(203, 0, 113, 8)},
        {200, "2001:db8::7", v6},
        {200, "{\"ip\":\"203.0.113.9\",\"country\":\"XX\"}", str(203, 0, 113, 9)},
        {200, "{ \"ip\": \"2001:db8::7\" }", v6},
        {404, "203.0.113.7", earlier},
        {301, "203.0.113.7", earlier},
        {200, "0.0.0.0", earlier},
        {200, "::", earlier},
        {200, "", earlier},
        {200, "not an address", earlier},
        {200, "{\"ip\":\"0.0.0.0\"}", earlier},
        {200, "{\"address\":\"203.0.113.7\"}", earlier},
        {200, "{\"ip\":7}", earlier},
    };
    for (const auto& c : cases) {
        set_public_ip(earlier);
        ASSERT_EQ(get_ip_adr(destination), earlier);
        public_ip_answer(c.status, str(c.body));
        EXPECT_EQ(get_ip_adr(destination), c.expected) << c.status << " " << c.body;
    }
    set_public_ip(str());
}

TEST_F(statistics_test, the_billing_job_runs_every_minute)
{
    run_for(57000);
    EXPECT_EQ(billing_runs, 0);
    run_for(3000);
    EXPECT_EQ(billing_runs, 1);
    run_for(120000);
    EXPECT_EQ(billing_runs, 3);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
