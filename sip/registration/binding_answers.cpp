// RegisterResponse and the registrar's 200: the refusal with the control
// half's status, the granted expiry written into each Contact (or the
// Expires of a subscription), the stream connection kept open past it, and
// the binding's timer.
#include "sip/registration/binding_answers.h"

#include <algorithm>

#include "core/text/random.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/sync/mutex.h"
#include "sip/message/placeholder_contact.h"
#include "sip/message/sip_message.h"
#include "sip/registration/binding_query.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"
#include "sip/transport/sip_connection.h"

namespace {

// A binding the control half refused lives this long, so that requests of
// the same Call-ID in flight still find it.
constexpr int refused_binding_seconds = 1;
// A refused device should not try again within the hour.
const char* const refusal_retry_after = "3600";
// An idle registered stream connection stays open this long past the
// granted expiry, so the refresh finds it.
constexpr int connection_grace_seconds = 8;

const str header_blanks(" \t\r\n");

// The expiry a 200 grants: spread over expires - 2 to expires + 2, so that
// devices registered together do not all refresh in the same second. Never
// below a second: a granted expiry of 1 or 2 would otherwise be announced
// as 0 (a contact with no time left) or as a negative number, which is no
// delta-seconds at all; a phone told either registers again at once, over
// and over.
int granted_expiry(int expires)
{
    if (expires == 0) return 0;
    return std::max(1, expires + random_int() % 5 - 2);
}

// A subscription is granted what the control half decided, never more than
// this request asked for (RFC 6665 4.2.1.1: a notifier may shorten the
// interval, never lengthen it), and without the spread: its NOTIFY requests
// state the time left, which must agree with the 200.
int granted_subscription(int expires, const sip_message& request)
{
    const str asked = request.expires.trim(header_blanks);
    // Nine digits or fewer fit an int; a longer number asks for more than
    // any grant.
    if (expires > 0 && asked.length() <= 9 && asked.is_number()) {
        const int limit = asked.to_int();
        if (limit >= 0 && limit < expires) return limit;
    }
    return expires;
}

// The idle drop of the stream connection the request came over waits at
// least until the refresh is due. A longer drop time (a call on the
// connection) is kept.
void keep_connection_past(const sip_message& request, int granted) REQUIRES(srv_run_mutex)
{
    if (request.transport.is_udp()) return;
    sip_connection* connection = find_sip_connection(request.socket_name);
    if (connection == nullptr) return;
    if (connection->drop_timeout >= granted + connection_grace_seconds) return;
    connection->drop_timeout = granted + connection_grace_seconds;
    connection->schedule_drop();
}

// Outbound is used only for a Contact that names its instance and flow
// (RFC 5626 5.2); "Supported: outbound" alone asks for nothing.
bool outbound_contact(const sip_message& request)
{
    for (const from_to_spec& contact : request.contacts)
        if (!contact.get_parameter(str("reg-id")).empty() && !contact.get_parameter(str("+sip.instance")).empty())
            return true;
    return false;
}

}  // namespace

void register_response(reg_in& binding, uint32_t cseq, int status, const str& reason, int expires)
{
    srv_run_mutex.must_own();
    std::list<sip_message>& waiting = binding.response_queue();
    for (auto queued = waiting.begin(); queued != waiting.end(); ++queued) {
        const sip_message& request = *queued;
        if (request.cseq != cseq) continue;
        if (status >= 300) {
            sip_message refusal(status, reason, request);
            if (status >= 400 && status <= 499) refusal.add_other_header(str("Retry-After"), str(refusal_retry_after));
            send_packet(refusal);
            arm_binding_timer(binding, refused_binding_seconds);
        } else {
            binding.expires = expires;
            send_binding_ok(binding, request, eventlist_require(request));
        }
        waiting.erase(queued);
        binding.drop_empty_waiting_part();
        return;
    }
    binding.drop_empty_waiting_part();
    if (binding_log_wanted(binding, log_category::SIP, 4)) {
        binding_log(binding, log_category::SIP, 4,
                    str::sprintf("RegisterResponse %d not found", str::make_arg(cseq)));
    }
}

void hold_granted_binding(reg_in& binding, int seconds)
{
    arm_binding_timer(binding, seconds);
    binding.answered = true;
    if (binding.expires > 0) index_registered_binding(binding);
    shield_binding_source(binding);
}

str eventlist_require(const sip_message& request)
{
    const str event = request.get_other_header("Event", "o").field(0, ';').trim(header_blanks).to_lower();
    if (event != "dialog") return str();
    for (const str& item : request.get_other_headers("Supported", "k", true, ',')) {
        if (item.field(0, ';').trim(header_blanks).equals_nocase("eventlist")) return str("eventlist");
    }
    return str();
}

void send_binding_ok(reg_in& binding, const sip_message& request, const str& require)
{
    srv_run_mutex.must_own();
    const bool subscription = !binding.event.empty();
    const int granted =
        subscription ? granted_subscription(binding.expires, request) : granted_expiry(binding.expires);
    // An expiry of 0 ends the binding at once, but only after this answer:
    // the timer runs from the queue, not from here. A subscription's timer
    // runs from what it was granted, as its NOTIFY requests read the time
    // left from it.
    const int lasts = subscription ? granted : binding.expires;
    hold_granted_binding(binding, lasts != 0 ? lasts + binding_grace_seconds : 0);
    // A source that registered clears its record of failed attempts.
    authentication_result(rtimestamp::now(), request.source, 0,
                          request.transport.is_udp() ? bw_transport::sip_udp : bw_transport::sip_stream, empty_str);

    sip_message ok(200, str("Ok"), request);
    const str granted_text(granted, 1);
    if (binding.event.empty()) {
        if (binding.expires > 0) {
            // Instance and reg-id were the device's to give; the answer
            // states only how long each contact is bound.
            ok.contacts = request.contacts;
            for (from_to_spec& contact : ok.contacts) {
                contact.clear_other_parameters();
                contact.set_parameter(str("expires"), granted_text);
            }
        }
        // The phone learns every contact its address of record has, the
        // other devices' too, after its own (the send path reads the first
        // contact as the device's). An un-REGISTER's 200 lists those that
        // remain, none of those it ended (RFC 3261 10.3 step 8).
        add_bound_contacts(ok, binding.aor, binding.key);
        keep_connection_past(request, granted);
    } else {
        ok.expires = granted_text;
        ok.contacts.push_back(placeholder_transport_contact());
    }
    if (binding.outbound && outbound_contact(request)) ok.add_other_header(str("Require"), str("outbound"));
    if (binding.path_supported) ok.add_other_header(str("Supported"), str("path"));
    if (binding.send_date) {
        ok.add_other_header(str("Date"), sip_date(int64_t(atimestamp::now().get_time())));
        binding.send_date = false;
    }
    ok.add_other_header(str("Server"), get_user_agent());
    if (!require.empty()) ok.add_other_header(str("Require"), require);
    ok.socket_name = binding.connection_key;
    send_packet(ok);
    // An ended subscription hears so in its own dialog (RFC 6665 4.2.1.4),
    // whether it was ended by the subscriber or only fetched the state.
    if (subscription && granted == 0) binding.send_final_notify();
}
