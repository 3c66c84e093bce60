// trunk: the engine's copy of one SIP trunk that the control half set up,
// kept in srvtrunks by name, with the two indexes that lead from a message
// back to its trunk (the Contact's "line" parameter and the registration's
// Call-ID). SetupTrunk, DeleteTrunk and ReregisterTrunk act on the records
// here. Everything is read and written under srv_run_mutex.
#pragma once
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/registration/digest_answer.h"
#include "sip/registration/digest_challenge.h"

struct trunk_setup_command;

// Counters of a trunk's registration, reported every report_period seconds.
class registration_metrics {
public:
    // A REGISTER to that host goes out now.
    void start(const str& host);
    // A final response: its delay and code are counted, and the report due
    // now comes back (the full form for intervals of report_period and
    // more, the interim form once a report_period has passed), or empty.
    str finish(int status, int interval);
    // "x-RegData" and the full ("x-RegMetrics") or interim
    // ("x-RegIntMetrics") line.
    str report(bool full) const;

    int report_period = 300;
    // The REGISTER in progress; empty when none.
    rtimestamp attempt_start;
    rtimestamp last_report;
    str registrar_host;
    // Milliseconds from sending to the final response, and its code.
    int response_delay = 0;
    int response_status = 0;
    // Over successes since the last report.
    int delay_sum = 0;
    int success_count = 0;
    // Final responses of 300 and above; of them 408, and 401 or 407.
    int failure_count = 0;
    int timeout_count = 0;
    int unauthorized_count = 0;
};

class trunk {
public:
    trunk() = default;
    // A record lives in one place of srvtrunks: its timers call back by name,
    // but its indexes and CSeq counter are made once for that place.
    trunk(const trunk&) = delete;
    trunk& operator=(const trunk&) = delete;

    // The index entry under the key names this trunk (insert or overwrite).
    void add_to_index(std::map<str, str>& index, const str& key) const;
    // line_id becomes the text, indexed in trunk_line_index.
    void set_line_id(const str& text);
    // Makes the registration's Call-ID, From tag and line id once, indexes
    // them and creates the REGISTER dialog's CSeq counter; a trunk that has
    // them keeps them, so the registrar keeps seeing one dialog.
    void init_registration_ids() REQUIRES(srv_run_mutex);

    // Configuration, as SetupTrunk sent it.
    str name;
    str trunk_name;
    // 8 lower-case hex digits; the Contact parameter "line".
    str line_id;
    // "wrtc": a browser trunk, which neither discovers nor registers.
    str type;
    str display_name;
    // Empty: the trunk does not register (discovery only).
    str account;
    // Host, or host and port, of the registrar.
    str registrar;
    str username;
    str password;
    // The realm whose challenge the password answers; empty: the
    // registrar's host name.
    str realm;
    str expires = "3600";
    // Share of the granted time in 1/256 after which the refresh goes out.
    str fraction = "128";
    // Lower bound of the refresh delay in seconds.
    str minimum = "10";
    str discover_list;
    str direction;
    str proxy_require;
    // Next hop of the trunk's DISCOVER and REGISTER, and of its calls'
    // initial requests; its "keepalive" and "interval" parameters choose
    // the keep-alive.
    str outbound_proxy;
    str uuid;
    std::set<str> domains;
    std::set<str> dids;
    str country_code;
    str area_code;
    // Media options copied into the trunk's call legs.
    bool rfc_rtp = false;
    bool rtcp_xr = false;
    int rtp_begin = 0;
    int rtp_end = 0;
    bool analog = false;
    // The trunk's peer gets reliable provisional responses.
    bool prack = true;
    bool behind_nat = false;
    bool dtmf = false;
    int request_timeout = 0;
    bool use_uuid = true;
    // Local SIP port of the trunk's requests; 0 = any.
    int sip_port = 0;
    // Tenant domain; its log gets the trunk's lines too when above 0.
    int domain = 0;
    bool disabled = false;
    // Empty: the trunk takes no caller-id updates in a call.
    str cid_update;

    // Identification and the state of registration, discovery and keep-alive.
    // Nonces of the challenges sent to requests from this trunk.
    nonce_set auth_nonces;
    bool nortel_firewall = false;
    int service_access_fail_count = 0;
    registration_metrics metrics;
    bool registered = false;
    // 0 idle, 3 DISCOVER sent, 4 DISCOVER timed out, 5 REGISTER sent.
    int state = 0;
    str call_id;
    str from_tag;
    timeout refresh_timer;
    sip_message register_request;
    // The registrar's challenge of qop "auth", answered again on every REGISTER.
    digest_answer_state digest_answer;
    int keepalive_interval = 0;
    timeout keepalive_timer;
    // 0 none, 2 STUN binding request, 3 CRLF.
    int keepalive_kind = 0;
    // The last STUN binding request the keep-alive sent, as written: a
    // binding response on a SIP port is this trunk's when its bytes 4 to 19
    // (the transaction id) match. Its mapped address is the trunk's public
    // address as the STUN server saw it.
    str stun_request;
    str public_address;
    int public_port = 0;
    std::set<str> trusted_addresses;
    std::set<str> inbound_addresses;
    // The registration flow: valid together or cleared together.
    transport_type flow_transport;
    ip_port flow_destination;
    str flow_socket;
    std::set<str> pending_trusted_addresses;
    std::set<str> pending_inbound_addresses;
};

// The trunks by name, and the two indexes from line id and registration
// Call-ID to the trunk's name.
extern std::map<str, trunk>& srvtrunks;
extern std::map<str, str>& trunk_line_index;
extern std::map<str, str>& trunk_callid_index;

// The trunk of that name, null when there is none.
trunk* find_srvtrunk(const str& name) REQUIRES(srv_run_mutex);
// A trunk's lines go to the system log and, for a tenant trunk, also to
// its domain's log, each as its level allows.
bool trunk_log_wanted(const trunk& record, int category, int level);
void trunk_log(const trunk& record, int category, int level, const str& text);
// A line for the system log alone.
void system_log(int category, int level, const str& text);

// For the memory report; takes srv_run_mutex itself.
int srvtrunks_size() EXCLUDES(srv_run_mutex);
// Sets the state of the named trunk; false when there is none.
bool set_trunk_state(const str& name, int state) REQUIRES(srv_run_mutex);

// What a trunk does next after SetupTrunk or ReregisterTrunk.
enum class trunk_start { none, discovery, registration };

// SetupTrunk: applies the command's elements to the record of Name (made
// when new); every configuration field is set, a missing element giving its
// default, except use_uuid, which only a non-empty UseUUID changes. Gives
// what the trunk is to start: nothing for a browser trunk (which only takes
// its line id from the UUID), discovery without an account, registration
// with one.
trunk_start setup_trunk(const trunk_setup_command& command) REQUIRES(srv_run_mutex);
// ReregisterTrunk: what the named trunk starts anew; none for an unknown name.
trunk_start reregister_trunk(const str& name) REQUIRES(srv_run_mutex);
// DeleteTrunk: removes the record, its index entries and its REGISTER CSeq
// counter; an unknown name changes nothing.
void delete_trunk(const str& name) REQUIRES(srv_run_mutex);
