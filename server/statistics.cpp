// The statistics sampler on the control timer queue: every 3 seconds one CPU
// sample, every 120 samples a closed slot of the day; at the end of the day
// the performance e-mail; beside it the public address look-up and the
// billing job, which have no timer of their own.
#include "server/statistics.h"

#include <climits>

#include "core/json/json.h"
#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/maintenance.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "server/usage_charts.h"

namespace {

// Intervals of 5 seconds or less switch the look-up off.
constexpr int shortest_public_ip_interval = 5;
constexpr int billing_interval_seconds = 60;
constexpr int minutes_per_day = 1440;

// The URL last refused for not being HTTPS, so that the refusal is logged
// once per value of the setting rather than at every interval.
str& refused_public_ip_url()
{
    static str& url = *new str;
    return url;
}

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

int current_local_slot()
{
    return local_minute_of_day(housekeeping_clock(), get_system_timezone()) * day_slots / minutes_per_day;
}

// The traffic of one slot. Counters that ran backwards (a replaced
// subsystem) give 0, and a count beyond an int is kept at its largest.
int slot_traffic(uint64_t now, uint64_t before)
{
    if (now < before) return 0;
    const uint64_t difference = now - before;
    return difference > uint64_t(INT_MAX) ? INT_MAX : int(difference);
}

// Each domain's traffic of the slot. A domain first counted since the last
// slot closed had nothing before it, so its counters' whole values are the
// slot's.
void close_domains_slot(int slot) REQUIRES(ctrl_run_mutex)
{
    std::map<int, uint64_t> sip_now;
    std::map<int, uint64_t> web_now;
    if (statistics_hooks.sip_received_by_domain) statistics_hooks.sip_received_by_domain(sip_now);
    if (statistics_hooks.web_requests_by_domain) statistics_hooks.web_requests_by_domain(web_now);
    for (const auto* counts : {&sip_now, &web_now})
        for (const auto& [domain, count] : *counts)
            if (domains.exists(domain)) traffic_of_domains[domain];
    for (auto kept = traffic_of_domains.begin(); kept != traffic_of_domains.end();) {
        if (!domains.exists(kept->first)) {
            kept = traffic_of_domains.erase(kept);
            continue;
        }
        domain_traffic& traffic = kept->second;
        const auto sip = sip_now.find(kept->first);
        const auto web = web_now.find(kept->first);
        const uint64_t sip_count = sip == sip_now.end() ? 0 : sip->second;
        const uint64_t web_count = web == web_now.end() ? 0 : web->second;
        traffic.sip[slot] = slot_traffic(sip_count, traffic.last_sip);
        traffic.web[slot] = slot_traffic(web_count, traffic.last_web);
        traffic.last_sip = sip_count;
        traffic.last_web = web_count;
        ++kept;
    }
}

void close_slot() REQUIRES(ctrl_run_mutex)
{
    cpu_sample_index = 0;
    int64_t sum = 0;
    int maximum = 0;
    for (int sample : cpu_samples) {
        sum += sample;
        if (sample > maximum) maximum = sample;
    }
    const int slot = day_slot;
    performance_max[slot] = maximum;
    performance_avg[slot] = int((sum + samples_per_slot / 2) / samples_per_slot);
    const uint64_t sip_now = statistics_hooks.sip_received ? statistics_hooks.sip_received() : 0;
    const uint64_t web_now = statistics_hooks.web_requests ? statistics_hooks.web_requests() : 0;
    sip_traffic[slot] = slot_traffic(sip_now, last_sip_received);
    web_traffic[slot] = slot_traffic(web_now, last_web_requests);
    last_sip_received = sip_now;
    last_web_requests = web_now;
    close_domains_slot(slot);

    day_slot++;
    if (day_slot >= day_slots) {
        day_slot = 0;
        const str recipients = ctrl_read_registry(setting::email_list_performance);
        if (ctrl_read_registry(setting::email_cpu_report) != "false" && !recipients.empty() &&
            statistics_hooks.send_performance_email) {
            const str mos = statistics_hooks.get_mos_graph ? statistics_hooks.get_mos_graph() : str();
            statistics_hooks.send_performance_email(recipients, performance_graph(), calls_graph(str(), usage_reach{}),
                                                    registrations_graph(usage_reach{}), mos,
                                                    traffic_graph(usage_reach{}));
        }
        if (statistics_hooks.clear_mos_graph) statistics_hooks.clear_mos_graph();
    } else if (day_slot == day_slots / 2) {
        // Late samples make the slots drift behind the clock; mid-day puts
        // them back in step.
        day_slot = current_local_slot();
    }
}

void ask_public_ip() REQUIRES(ctrl_run_mutex)
{
    const str url = ctrl_read_registry(setting::ip_public_ip_service_url);
    const int interval = ctrl_read_registry(setting::ip_public_ip_interval).to_int();
    if (interval <= shortest_public_ip_interval || url.empty()) return;
    public_ip_counter += sample_seconds;
    if (public_ip_counter < interval) return;
    public_ip_counter -= interval;
    if (!public_ip_url_allowed(url)) {
        if (refused_public_ip_url() != url) {
            refused_public_ip_url() = url;
            log_general(3, str::sprintf("The public address service %s is not asked: only an https URL is used",
                                        str::make_arg(url)));
        }
        return;
    }
    refused_public_ip_url().clear();
    if (statistics_hooks.web_get_url) statistics_hooks.web_get_url(url, public_ip_answer);
}

// An address that is neither empty nor all zero becomes the public address.
bool take_public_ip(const str& address) REQUIRES(ctrl_run_mutex)
{
    for (int i = 0; i < address.length(); i++)
        if (address[i] != 0) {
            set_public_ip(address);
            return true;
        }
    return false;
}

}  // namespace

statistics_duties statistics_hooks;
VANTREL_BOUNDARY(statistics_hooks, take_media_cpu_usage, sip_received, web_requests, sip_received_by_domain,
                 web_requests_by_domain, web_get_url, run_billing_job, get_mos_graph, clear_mos_graph,
                 send_performance_email)

int cpu_samples[samples_per_slot];
int cpu_sample_index = 0;
int performance_max[day_slots];
int performance_avg[day_slots];
int sip_traffic[day_slots];
int web_traffic[day_slots];
std::map<int, domain_traffic>& traffic_of_domains = *new std::map<int, domain_traffic>;
int day_slot = 0;
uint64_t last_sip_received = 0;
uint64_t last_web_requests = 0;
int public_ip_counter = 0;
int billing_counter = 0;
rtimestamp& statistics_next_run = *new rtimestamp;
// Never destroyed: a pending timer must not be left in a queue by exit.
timeout& statistics_timeout = *new timeout;

bool public_ip_url_allowed(const str& url)
{
    return url.length() > 8 && url.leftstr(8).equals_nocase("https://");
}

void start_statistics()
{
    cpu_sample_index = 0;
    day_slot = current_local_slot();
    for (int& sample : cpu_samples) sample = 0;
    for (int slot = 0; slot < day_slots; slot++) {
        performance_max[slot] = 0;
        performance_avg[slot] = 0;
        sip_traffic[slot] = 0;
        web_traffic[slot] = 0;
    }
    for (auto& [domain, traffic] : traffic_of_domains)
        for (int slot = 0; slot < day_slots; slot++) traffic.sip[slot] = traffic.web[slot] = 0;
    statistics_next_run.clear();
    statistics_timeout.callback(http_thread_queue, rtimestamp::s2ticks(sample_seconds),
                                callback_argument(statistics_timer));
}

void statistics_timer()
{
    ctrl_run_mutex.must_own();
    const int usage = statistics_hooks.take_media_cpu_usage ? statistics_hooks.take_media_cpu_usage() : 0;
    cpu_samples[cpu_sample_index++] = usage;
    if (cpu_sample_index >= samples_per_slot) close_slot();

    ask_public_ip();

    billing_counter += sample_seconds;
    if (billing_counter >= billing_interval_seconds) {
        billing_counter = 0;
        if (statistics_hooks.run_billing_job) statistics_hooks.run_billing_job();
    }

    // Freeing gives wholly free runs of the string allocator back on the
    // way; this covers the runs a burst's last frees emptied.
    str::release_free_memory();

    // A fixed grid: the next sample is due 3 seconds after this one was,
    // whatever this run cost.
    if (statistics_next_run.empty()) statistics_next_run = rtimestamp::now();
    statistics_next_run += rtimestamp::s2ticks(sample_seconds);
    statistics_timeout.callback(http_thread_queue, statistics_next_run, callback_argument(statistics_timer));
}

void public_ip_answer(int status, const str& body)
{
    if (status < 200 || status > 299) return;
    const str text = body.trim(whitespace_str);
    if (take_public_ip(parse_ip_address(text))) return;
    if (text.empty() || text[0] != '{') return;
    const json answer(text);
    take_public_ip(parse_ip_address(answer.member_string(str("ip")).trim(whitespace_str)));
}

