// PUBLISH states: the credentials' arrival, the Digest check of the parked
// request, the 200 answer and the expiry. srv_run_mutex held throughout,
// except for the memory report's count, which takes it.
#include "sip/registration/publisher.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "sip/message/sip_uri.h"
#include "sip/transaction/send_packet.h"

std::map<str, publisher>& publishers = *new std::map<str, publisher>;

void publisher::arm_expiry(int seconds)
{
    timer.callback(sip_thread_queue, rtimestamp::s2ticks(seconds), callback_argument(publisher_expired, key));
}

void publisher_set_password(const str& index, const str& user, const str& password)
{
    auto found = publishers.find(index);
    // Nothing waits under an unknown index: a state made here would hold no
    // request to check and never expire.
    if (found == publishers.end() || found->second.parked_request.empty()) {
        if (log_enabled(log_category::SIP, 4)) {
            log_add_message(log_category::SIP, 4, 0,
                            str::sprintf("SendPassword: no PUBLISH waits under %s", str::make_arg(index)), empty_str);
        }
        return;
    }
    publisher& state = found->second;
    state.user = user;
    state.password = password;
    if (publish_challenge_required(state, state.parked_request)) return;
    publisher_accept(state, state.parked_request);
}

void publisher_accept(publisher& state, const sip_message& request)
{
    if (!request.expires.empty()) {
        // Text that is no number reads as 0: the state goes right after the
        // answer. A value beyond the timer's range is cut to it.
        const uint32_t asked = read_header_unsigned(request.expires);
        state.arm_expiry(int(std::min<uint32_t>(asked, INT_MAX)));
    }
    sip_message response(200, str("Ok"), request);
    response.add_other_header(str("SIP-ETag"), state.entity_tag);
    response.expires = str(state.timer.remaining_seconds(), 1);
    send_packet(response);
}

void publisher_expired(const str& key)
{
    // The key may live in the timer of the state about to go.
    const str gone(key);
    publishers.erase(gone);
}

int publishers_size()
{
    mutex_guard engine(srv_run_mutex);
    return int(publishers.size());
}

bool publish_challenge_required(publisher& state, sip_message& request)
{
    if (request.authenticated) return false;
    return digest_challenge(request, state.nonces, request.request_uri.get_host(), state.user, state.password);
}
