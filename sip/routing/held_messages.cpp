// The waiting MESSAGE requests, oldest first; the number of each is its
// position in the order they came. Their answers are sent statefully, so a
// repeat of the request after the answer gets the same answer again.
#include "sip/routing/held_messages.h"

#include <list>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/send_packet.h"

namespace {

struct held_message {
    uint32_t number = 0;
    sip_message request;
    rtimestamp since;
};

std::list<held_message>& held GUARDED_BY(srv_run_mutex) = *new std::list<held_message>;
uint32_t last_number GUARDED_BY(srv_run_mutex) = 0;

void send_answer(const sip_message& request, int status, const str& reason) REQUIRES(srv_run_mutex)
{
    sip_message response(status, reason, request);
    send_packet(response);
}

// Waits that outlived their time are answered 500: the sender learns the
// message was not delivered instead of retrying into nothing.
void end_stale(const rtimestamp& now) REQUIRES(srv_run_mutex)
{
    while (!held.empty() && now.seconds_since(held.front().since) >= held_message_seconds) {
        log_add_message(log_category::SIP, 4, 0,
                        str::sprintf("Message from %s not delivered: no answer of the call logic",
                                     str::make_arg(held.front().request.from.name_addr())),
                        empty_str);
        send_answer(held.front().request, 500, str("Server Internal Error"));
        held.pop_front();
    }
}

}  // namespace

uint32_t hold_message(const sip_message& request)
{
    srv_run_mutex.must_own();
    const rtimestamp now = rtimestamp::now();
    end_stale(now);
    for (const held_message& waiting : held) {
        const sip_message& other = waiting.request;
        if (other.call_id == request.call_id && other.cseq == request.cseq && other.from.tag() == request.from.tag())
            return 0;
    }
    if (int(held.size()) >= max_held_messages) {
        log_add_message(log_category::SIP, 3, 0,
                        str::sprintf("%d messages wait for delivery: message from %s refused",
                                     str::make_arg(max_held_messages), str::make_arg(request.from.name_addr())),
                        empty_str);
        send_answer(request, 503, str("Service Unavailable"));
        return 0;
    }
    // Never 0, which means "none".
    if (++last_number == 0) ++last_number;
    held.push_back({last_number, request, now});
    return last_number;
}

bool holds_message(const sip_message& request)
{
    for (const held_message& waiting : held)
        if (same_request_transaction(waiting.request, request)) return true;
    return false;
}

void answer_held_message(uint32_t number, int status, const str& reason)
{
    srv_run_mutex.must_own();
    for (auto waiting = held.begin(); waiting != held.end(); ++waiting) {
        if (waiting->number != number) continue;
        send_answer(waiting->request, status, reason);
        held.erase(waiting);
        break;
    }
    end_stale(rtimestamp::now());
}

int held_message_count()
{
    return int(held.size());
}
