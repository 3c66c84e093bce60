// The delivery control of instant messages: at most max_pending_messages
// per receiver handed to the engine and not yet acknowledged, the others
// queued per receiver, oldest first. A message nobody acknowledges is forgotten, never retried. Messages
// for an extension without a registration wait in "held_messages" rows, so
// that a restart keeps them.
#include "pbx/calls/instant_messages.h"

#include <iterator>
#include <list>
#include <map>
#include <set>

#include "core/text/random.h"
#include "ctrl/message_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/message_store_bounds.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"

rtimestamp (*message_clock)() = rtimestamp::now_quick;

namespace {

// Phones take key updates one at a time; more in flight to one receiver
// only makes its phones drop some. Counted per receiver, so that a phone
// that never answers holds up its own messages and nobody else's.
constexpr int max_pending_messages = 5;
// A pending message whose receipt has not come in this time is given up.
constexpr int pending_lifetime_ms = 1000;
// Queued messages wait for a free place among their receiver's pending ones;
// without a bound a phone that never answers, or a flood of relayed
// messages, would grow the queue without end. Bounded per sender and per
// receiver's domain, not in all: one sender's flood, or one tenant's,
// leaves room for everyone else's. A sender's bound still takes a page's
// message to a domain of a few hundred colleagues.
constexpr message_store_limits queue_limits = {0, 200, 0, 500};
// A waiting message older than this is stale (a key state long replaced, a
// chat line nobody will read in order) and is dropped.
constexpr int queued_lifetime_ms = 60000;
// Messages kept for accounts that were not registered, so that nobody fills
// the memory and the disk by writing to an absent phone: per conversation
// (one sender's flood leaves an absent colleague room for the others'),
// per sender, per receiver and per domain. No bound in all: one there would
// let one tenant's senders fill it for every other tenant; the domains,
// which only administrators make, bound the sum. A week, after which a
// message is stale.
constexpr message_store_limits kept_limits = {20, 100, 50, 1000};
constexpr int64_t stored_lifetime_ms = int64_t(7) * 24 * 3600 * 1000;

struct pending_message {
    int from_account = 0;
    int to_account = 0;
    int to_domain = 0;
    int registration = 0;
    int tag = 0;
    std::set<str> destinations;
    str from;
    str to;
    str call_id;
    str content_type;
    str body;
    std::map<str, str> headers;
    rtimestamp time;  // made; once pending, handed to the engine
};
using message_list = std::list<pending_message>;

// Handed to the engine, in the order they went: the oldest expires first.
message_list& pending_messages GUARDED_BY(ctrl_run_mutex) = *new message_list;
// The pending ones by Call-ID, for their receipts, and how many each
// receiver has.
std::map<str, message_list::iterator>& pending_by_call_id GUARDED_BY(ctrl_run_mutex) =
    *new std::map<str, message_list::iterator>;
std::map<int, int>& pending_per_receiver GUARDED_BY(ctrl_run_mutex) = *new std::map<int, int>;
// Waiting for a place, per receiver, oldest first; and how many wait from
// each sender and for each receiver's domain, so that the bounds are checked
// per message without a walk of the queues.
std::map<int, message_list>& queued_for GUARDED_BY(ctrl_run_mutex) = *new std::map<int, message_list>;
int queued_total GUARDED_BY(ctrl_run_mutex) = 0;
std::map<int, int>& queued_per_sender GUARDED_BY(ctrl_run_mutex) = *new std::map<int, int>;
std::map<int, int>& queued_per_domain GUARDED_BY(ctrl_run_mutex) = *new std::map<int, int>;

void count_in(std::map<int, int>& counts, int key, int change) REQUIRES(ctrl_run_mutex)
{
    const int now = (counts[key] += change);
    if (now <= 0) counts.erase(key);
}

int count_of(const std::map<int, int>& counts, int key) REQUIRES(ctrl_run_mutex)
{
    const auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
}

void count_queued(const pending_message& message, int change) REQUIRES(ctrl_run_mutex)
{
    count_in(queued_per_sender, message.from_account, change);
    count_in(queued_per_domain, message.to_domain, change);
    queued_total += change;
}

bool receiver_has_room(int receiver) REQUIRES(ctrl_run_mutex)
{
    return count_of(pending_per_receiver, receiver) < max_pending_messages;
}

// The bound of the queue a further message from the sender to the receiver
// would pass; nullptr when it may wait.
const char* queue_bound(int from_account, int to_domain) REQUIRES(ctrl_run_mutex)
{
    message_store_counts counts;
    counts.sender = count_of(queued_per_sender, from_account);
    counts.domain = count_of(queued_per_domain, to_domain);
    return message_store_bound(counts, queue_limits);
}

void send_pending(const pending_message& message)
{
    send_sip_message(message.destinations, str("MESSAGE"), message.from, message.to, message.call_id,
                     message.content_type, message.body, message.headers);
}

void put_in_flight(pending_message&& message, const rtimestamp& now) REQUIRES(ctrl_run_mutex)
{
    message.time = now;
    pending_messages.push_back(std::move(message));
    const auto sent = std::prev(pending_messages.end());
    pending_by_call_id[sent->call_id] = sent;
    count_in(pending_per_receiver, sent->to_account, 1);
    send_pending(*sent);
}

void take_out_of_flight(message_list::iterator message) REQUIRES(ctrl_run_mutex)
{
    pending_by_call_id.erase(message->call_id);
    count_in(pending_per_receiver, message->to_account, -1);
    pending_messages.erase(message);
}

// The receiver's waiting messages take the places its receipts or lifetimes
// freed, oldest first, before any newer message may; the stale ones go.
void drain_queue(int receiver, const rtimestamp& now) REQUIRES(ctrl_run_mutex)
{
    const auto queue = queued_for.find(receiver);
    if (queue == queued_for.end()) return;
    message_list& waiting = queue->second;
    int dropped = 0;
    while (!waiting.empty()) {
        if (now.ms_since(waiting.front().time) > queued_lifetime_ms) {
            count_queued(waiting.front(), -1);
            waiting.pop_front();
            dropped++;
            continue;
        }
        if (!receiver_has_room(receiver)) break;
        count_queued(waiting.front(), -1);
        pending_message next = std::move(waiting.front());
        waiting.pop_front();
        put_in_flight(std::move(next), now);
    }
    if (waiting.empty()) queued_for.erase(queue);
    if (dropped > 0)
        call_log(log_category::SIP, 5, 0,
                 str::sprintf("Dropped %d undelivered instant messages", str::make_arg(dropped)));
}

// Pending messages past their lifetime are given up; their receivers'
// waiting messages take the places.
void expire_pending(const rtimestamp& now) REQUIRES(ctrl_run_mutex)
{
    std::set<int> freed;
    while (!pending_messages.empty() && now.ms_since(pending_messages.front().time) > pending_lifetime_ms) {
        freed.insert(pending_messages.front().to_account);
        take_out_of_flight(pending_messages.begin());
    }
    for (int receiver : freed) drain_queue(receiver, now);
}

// Drops the kept messages older than their lifetime, measured on the wall
// clock: their receipt times come from before a restart as well. Rows are
// kept in the order messages came, so the walk ends at the first message
// still young enough, and a message costs no walk of every kept one. A
// receipt "later" than now (the clock was set back) is kept, and holds the
// ones behind it only as long as the clock was set back.
void expire_stored(const atimestamp& now) REQUIRES(ctrl_run_mutex)
{
    int dropped = 0;
    for (int row = held_messages.first(); row != 0; row = held_messages.first()) {
        const atimestamp received(held_messages.get(row, held_messages_col::received));
        if (received > now || int64_t(now.get_ticks() - received.get_ticks()) <= stored_lifetime_ms) break;
        held_messages.remove(row);
        dropped++;
    }
    if (dropped > 0)
        call_log(log_category::SIP, 5, 0,
                 str::sprintf("Dropped %d stored instant messages nobody registered for", str::make_arg(dropped)));
}

// Makes the message and sends it, or queues it; headers go out with it.
int send_message(int from_account, int to_account, int registration, const str& body, const str& content_type,
                 int tag, std::map<str, str> headers) REQUIRES(ctrl_run_mutex)
{
    pending_message message;
    message.from_account = from_account;
    message.to_account = to_account;
    message.to_domain = account_domain(to_account);
    message.registration = registration;
    message.tag = tag;
    message.time = message_clock();
    message.from = account_from(from_account, str());
    message.to = account_from(to_account, str());
    message.call_id = random_string(8) + "@pbx";
    message.content_type = content_type;
    message.body = body;
    message.headers = std::move(headers);

    int count = 0;
    if (registration != 0) {
        message.destinations.insert(registrations.get(registration, registrations_col::callid));
        count = 1;
    } else {
        for (int row : account_registrations(to_account, str())) {
            message.destinations.insert(registrations.get(row, registrations_col::callid));
            count++;
        }
    }

    const rtimestamp now = message.time;
    expire_pending(now);
    drain_queue(to_account, now);
    call_log(log_category::SIP, 8, account_domain(from_account),
             str::sprintf("Sending IM from %s to %s (%d destinations)", str::make_arg(message.from),
                          str::make_arg(message.to), str::make_arg(count)));

    // Room left after the drain means nothing waits for this receiver.
    if (receiver_has_room(to_account)) {
        put_in_flight(std::move(message), now);
        return count;
    }
    message_list& waiting = queued_for[to_account];
    if (tag != 0) {
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (it->tag == tag && it->from_account == from_account && it->registration == registration) {
                count_queued(*it, -1);
                waiting.erase(it);
                break;
            }
        }
    }
    if (const char* bound = queue_bound(from_account, message.to_domain)) {
        call_log(log_category::SIP, 3, message.to_domain,
                 str::sprintf("Instant message queue full for its %s, message from %s to %s dropped",
                              str::make_arg(str(bound)), str::make_arg(message.from), str::make_arg(message.to)));
        if (waiting.empty()) queued_for.erase(to_account);
        return count;
    }
    count_queued(message, 1);
    waiting.push_back(std::move(message));
    return count;
}

}  // namespace

bool instant_message_room(int from_account, int to_account)
{
    const rtimestamp now = message_clock();
    expire_pending(now);
    drain_queue(to_account, now);
    return receiver_has_room(to_account) || queue_bound(from_account, account_domain(to_account)) == nullptr;
}

int send_instant_message(int from_account, int to_account, int registration, const str& body,
                         const str& content_type, const str& subject, int tag)
{
    std::map<str, str> headers;
    if (!subject.empty()) headers[str("Subject")] = subject;
    return send_message(from_account, to_account, registration, body, content_type, tag, std::move(headers));
}

void on_message_receipt(const str& call_id)
{
    const rtimestamp now = message_clock();
    const auto found = pending_by_call_id.find(call_id);
    if (found != pending_by_call_id.end()) {
        const int receiver = found->second->to_account;
        take_out_of_flight(found->second);
        drain_queue(receiver, now);
    }
    expire_pending(now);
}

bool store_instant_message(int from_account, int to_account, const str& body, const str& content_type,
                           const str& subject)
{
    const atimestamp now = call_wall_clock();
    expire_stored(now);
    const str receiver(to_account, 1);
    const str sender(from_account, 1);
    const int domain = account_domain(to_account);
    const str domain_text(domain, 1);
    message_store_counts counts;
    counts.conversation = held_messages.count(held_messages_col::sender, sender, held_messages_col::receiver, receiver);
    counts.sender = held_messages.count(held_messages_col::sender, sender);
    counts.receiver = held_messages.count(held_messages_col::receiver, receiver);
    counts.domain = held_messages.count(held_messages_col::domain, domain_text);
    if (const char* bound = message_store_bound(counts, kept_limits)) {
        call_log(log_category::SIP, 4, domain,
                 str::sprintf("No room to keep a message from %s for %s: its %s has as many as may wait",
                              str::make_arg(account_from(from_account, str())),
                              str::make_arg(account_from(to_account, str())), str::make_arg(str(bound))));
        return false;
    }
    const int row = held_messages.add(false);
    bool kept = row != 0;
    if (kept) {
        const std::pair<held_messages_col, str> columns[] = {
            {held_messages_col::sender, str(from_account, 1)},
            {held_messages_col::receiver, receiver},
            {held_messages_col::domain, domain_text},
            {held_messages_col::type, content_type},
            {held_messages_col::subject, subject},
            {held_messages_col::body, body},
            {held_messages_col::received, now.get_string()},
        };
        for (const auto& [column, value] : columns) held_messages.set(row, column, value, false);
        // Accepted (202) only once it would outlive a restart.
        kept = held_messages.write_row(row, true);
        if (!kept) held_messages.remove(row);
    }
    if (!kept) {
        call_log(log_category::SIP, 3, account_domain(to_account),
                 str::sprintf("Could not keep a message for %s", str::make_arg(account_from(to_account, str()))));
        return false;
    }
    call_log(log_category::SIP, 7, account_domain(to_account),
             str::sprintf("Keeping a message for %s until it registers",
                          str::make_arg(account_from(to_account, str()))));
    return true;
}

void deliver_stored_messages(int to_account, int registration)
{
    expire_stored(call_wall_clock());
    // Rows in the order they were kept: the oldest goes first.
    for (int row : held_messages.select(held_messages_col::receiver, str(to_account, 1))) {
        std::map<str, str> headers;
        const str subject = held_messages.get(row, held_messages_col::subject);
        if (!subject.empty()) headers[str("Subject")] = subject;
        // The phone shows when the message was sent, not when it arrived
        // after the phone came back (RFC 3261 20.17).
        headers[str("Date")] =
            sip_date(int64_t(atimestamp(held_messages.get(row, held_messages_col::received)).get_time()));
        const int sender = held_messages.get(row, held_messages_col::sender).to_int();
        const str body = held_messages.get(row, held_messages_col::body);
        const str type = held_messages.get(row, held_messages_col::type);
        held_messages.remove(row);
        send_message(sender, to_account, registration, body, type, 0, std::move(headers));
    }
}

int stored_message_count()
{
    return held_messages.size();
}

int pending_message_count()
{
    return int(pending_messages.size());
}

int queued_message_count()
{
    return queued_total;
}

void clear_instant_messages()
{
    pending_messages.clear();
    pending_by_call_id.clear();
    pending_per_receiver.clear();
    queued_for.clear();
    queued_total = 0;
    queued_per_sender.clear();
    queued_per_domain.clear();
    held_messages.clear();
}
