// The 3-second statistics sampler: media CPU usage per sample, closed every
// 6 minutes into one slot of the day (maximum, average, SIP packets and web
// requests of the slot), the daily performance e-mail with the charts, the
// public address look-up and the billing job. run_server starts it; it then
// runs on the control timer queue with ctrl_run_mutex held.
#pragma once
#include <cstdint>
#include <map>

#include "runtime/sync/half_mutexes.h"

class str;
class rtimestamp;
class timeout;

constexpr int day_slots = 240;
constexpr int samples_per_slot = 120;
constexpr int sample_seconds = 3;

// What the sampler reads from, and hands to, subsystems that own them. Each
// member is set by its subsystem when that starts; while unset the figure is
// 0, and the duty is skipped.
struct statistics_duties {
    // Media CPU usage in percent since the previous call.
    int (*take_media_cpu_usage)() = nullptr;
    // The never-reset counters of SIP packets received and of HTTP requests
    // routed.
    uint64_t (*sip_received)() = nullptr;
    uint64_t (*web_requests)() = nullptr;
    // The same counters by the domain each packet or request was handled
    // for, domains with none left out.
    void (*sip_received_by_domain)(std::map<int, uint64_t>& counts) = nullptr;
    void (*web_requests_by_domain)(std::map<int, uint64_t>& counts) = nullptr;
    // Starts a GET of the URL; completion later gets the HTTP status and the
    // body, with ctrl_run_mutex held.
    void (*web_get_url)(const str& url, void (*completion)(int status, const str& body)) = nullptr;
    void (*run_billing_job)() = nullptr;
    // The system's call quality chart (BMP bytes, no current-column mark),
    // and its clearing for a new day.
    str (*get_mos_graph)() = nullptr;
    void (*clear_mos_graph)() = nullptr;
    // The daily report: recipients, then the performance, calls,
    // registrations, call quality and traffic charts.
    void (*send_performance_email)(const str& recipients, const str& performance, const str& calls,
                                   const str& registrations, const str& mos, const str& traffic) = nullptr;
};
extern statistics_duties statistics_hooks;

// The sampler's state; the charts read it.
extern int cpu_samples[samples_per_slot] GUARDED_BY(ctrl_run_mutex);
extern int cpu_sample_index GUARDED_BY(ctrl_run_mutex);
extern int performance_max[day_slots] GUARDED_BY(ctrl_run_mutex);
extern int performance_avg[day_slots] GUARDED_BY(ctrl_run_mutex);
extern int sip_traffic[day_slots] GUARDED_BY(ctrl_run_mutex);
extern int web_traffic[day_slots] GUARDED_BY(ctrl_run_mutex);
// Each domain's part of the traffic, slot by slot as the whole system's,
// with the counters read when its last slot closed: what the traffic
// figures of an administrator who sees only some domains add up. One a
// domain that has had a packet or a request; a removed domain's goes when
// the next slot closes.
struct domain_traffic {
    int sip[day_slots] = {};
    int web[day_slots] = {};
    uint64_t last_sip = 0;
    uint64_t last_web = 0;
};
extern std::map<int, domain_traffic>& traffic_of_domains GUARDED_BY(ctrl_run_mutex);
// The current slot, 0 to 239, and the position of every chart's marker.
extern int day_slot GUARDED_BY(ctrl_run_mutex);
extern uint64_t last_sip_received GUARDED_BY(ctrl_run_mutex);
extern uint64_t last_web_requests GUARDED_BY(ctrl_run_mutex);
extern int public_ip_counter GUARDED_BY(ctrl_run_mutex);
extern int billing_counter GUARDED_BY(ctrl_run_mutex);
extern rtimestamp& statistics_next_run;
extern timeout& statistics_timeout;

// Places day_slot by the local time, zeroes the day series and arms the
// first sample 3 seconds from now.
void start_statistics() REQUIRES(ctrl_run_mutex);
// One sample; re-arms itself on a fixed 3-second grid of the monotonic clock.
void statistics_timer() REQUIRES(ctrl_run_mutex);
// The answer of the public address service: a 2xx body holding an address,
// or a JSON object with the member "ip".
void public_ip_answer(int status, const str& body) REQUIRES(ctrl_run_mutex);
// True when the URL may be asked for the public address: only HTTPS, so
// that nobody on the path can hand the system a false address.
bool public_ip_url_allowed(const str& url);

