// The pending packet records and their Call-ID index: creating a record under
// the next packet number, linking, finding and erasing it. send_packet and
// the routing, repetition and time-out code share these; srv_run_mutex held.
#include "sip/transaction/pending_packet.h"

#include <climits>
#include <iterator>
#include <string>

#include "core/string/decimal.h"
#include "runtime/log/bound_notice.h"
#include "runtime/log/log.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "sip/transaction/pending_destinations.h"
#include "sip/transaction/settled_packet.h"

namespace {
std::map<int32_t, pending_packet> pending_packet_map;
std::multimap<str, int32_t> pending_packet_index;

// One run of the trim for any number of records created before it runs.
timeout& trim_timer = *new timeout;
// The count at which a trim last found nothing it may drop: it is tried
// again only once that many more records have come.
size_t fruitless_at = 0;
constexpr size_t fruitless_margin = 1024;
// At the bound since the last log line; ends when the records fall below it.
bound_notice record_bound;

// A record nothing waits for any more: its transaction has its final answer
// or ACK, or it only keeps an answer of ours, already sent, for repeats of
// the request.
bool only_absorbs_repeats(const pending_packet& packet)
{
    if (packet.completed) return true;
    return !packet.message.is_request && !packet.retransmit && !packet.destination.address.empty();
}

bool number_in_use(int32_t number)
{
    // Numbers count down, so a fresh one is below every live one and needs no
    // search, until the count wraps.
    if (!pending_packets.empty() && number >= pending_packets.begin()->first && pending_packets.count(number) > 0) {
        return true;
    }
    return !settled_packets.empty() && number >= settled_packets.begin()->first && settled_packets.count(number) > 0;
}

void log_bound_reached()
{
    if (!record_bound.reached()) return;
    if (log_enabled(log_category::SIP, 2)) {
        log_add_message(log_category::SIP, 2, 0,
                        str::sprintf("SIP: %d transaction records reached, dropping the oldest completed ones "
                                     "(%s dropped before)",
                                     str::make_arg(pending_packet_limit),
                                     str::make_arg(str(std::to_string(pending_packets_dropped).c_str()))),
                        empty_str);
    }
}

}  // namespace

std::map<int32_t, pending_packet>& pending_packets = pending_packet_map;
std::multimap<str, int32_t>& pending_packets_by_callid = pending_packet_index;
int32_t last_pending_packet_number = 0;
int32_t pending_packet_limit = default_pending_packet_limit;
uint64_t pending_packets_dropped = 0;

pending_packet::pending_packet() = default;

// The timeout members disarm themselves; spelled out so that the erase of a
// record visibly stops both timers.
pending_packet::~pending_packet()
{
    retransmit_timer.clear();
    transaction_timer.clear();
}

int32_t create_pending_packet(const str& call_id)
{
    int32_t number;
    do {
        // Numbers must stay negative: after the most negative one the count
        // starts again at -1 (decrementing past it would be undefined), and
        // a number whose record still lives is passed over.
        last_pending_packet_number = last_pending_packet_number == INT32_MIN ? -1 : last_pending_packet_number - 1;
        number = last_pending_packet_number;
    } while (number_in_use(number));
    pending_packet& packet = pending_packets.try_emplace(pending_packets.begin(), number)->second;
    link_pending_packet(call_id, number);
    packet.interval = 1;
    const size_t count = pending_record_count();
    if (count < size_t(pending_packet_limit)) {
        record_bound.cleared();
        fruitless_at = 0;
    }
    // The callers work on records they hold while creating this one, so the
    // trim runs on its own, as soon as the engine timer thread is free.
    if (count > size_t(pending_packet_limit) && count >= fruitless_at + (fruitless_at ? fruitless_margin : 0) &&
        !trim_timer.pending())
        trim_timer.callback(sip_thread_queue, 0, callback_argument(trim_pending_packets));
    return number;
}

void read_pending_packet_limit()
{
    const str value = srv_read_registry(setting::sip_transaction_records).trim(whitespace_str);
    const decimal_run digits = read_decimal(value.peek_bytes(), value.length(), uint64_t(INT32_MAX));
    const bool usable = digits.digits > 0 && digits.digits == value.length() && !digits.over && digits.value > 0;
    pending_packet_limit = usable ? int32_t(digits.value) : default_pending_packet_limit;
}

void trim_pending_packets()
{
    srv_run_mutex.must_own();
    if (pending_record_count() <= size_t(pending_packet_limit) || pending_record_count() == 0) return;
    log_bound_reached();
    // Numbers count down: the oldest records, of either form, have the
    // highest numbers. Each step takes the next older number of both maps.
    int32_t below = 0;
    for (;;) {
        auto full = pending_packets.lower_bound(below);
        const bool has_full = full != pending_packets.begin();
        if (has_full) --full;
        auto settled = settled_packets.lower_bound(below);
        const bool has_settled = settled != settled_packets.begin();
        if (has_settled) --settled;
        if (!has_full && !has_settled) break;
        const bool take_settled = has_settled && (!has_full || settled->first > full->first);
        below = take_settled ? settled->first : full->first;
        // A settled record only absorbs repeats, by its nature.
        if (take_settled || only_absorbs_repeats(full->second)) {
            const str call_id = take_settled ? settled->second.call_id : full->second.message.call_id;
            erase_pending_packet(below, call_id);
            pending_packets_dropped++;
            if (pending_record_count() <= size_t(pending_packet_limit)) {
                fruitless_at = 0;
                return;
            }
        }
    }
    fruitless_at = pending_record_count();
}

void link_pending_packet(const str& call_id, int32_t number)
{
    srv_run_mutex.must_own();
    // A multimap inserts an equal key after the ones it has: the order of
    // adding is kept. The Call-ID of a message made from a received one
    // shares that packet's whole text.
    pending_packets_by_callid.emplace(str(call_id.peek_bytes(), call_id.length()), number);
}

int erase_pending_packet(int32_t number, const str& call_id)
{
    auto range = pending_packets_by_callid.equal_range(call_id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == number) {
            pending_packets_by_callid.erase(entry);
            break;
        }
    }
    srv_run_mutex.must_own();
    forget_pending_destination(number);
    const int erased = static_cast<int>(pending_packets.erase(number));
    return erased > 0 ? erased : erase_settled_packet(number);
}

void clear_pending_packets()
{
    pending_packets_by_callid.clear();
    pending_packets.clear();
    clear_settled_packets();
    clear_pending_destinations();
}

size_t pending_record_count()
{
    return pending_packets.size() + settled_packets.size();
}

pending_packet* find_pending_packet(int32_t number)
{
    // The record just created is the first in map order.
    if (!pending_packets.empty() && pending_packets.begin()->first == number) return &pending_packets.begin()->second;
    auto found = pending_packets.find(number);
    return found == pending_packets.end() ? nullptr : &found->second;
}

bool refuse_insecure_transport(const pending_packet& packet)
{
    return packet.message.require_secure;
}
