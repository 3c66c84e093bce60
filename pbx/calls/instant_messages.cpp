// The delivery control of instant messages: at most max_pending_messages
// handed to the engine and not yet acknowledged, the others queued oldest
// first. A message nobody acknowledges is forgotten, never retried. Messages
// for an extension without a registration wait in "held_messages" rows, so
// that a restart keeps them.
#include "pbx/calls/instant_messages.h"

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
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"

rtimestamp (*message_clock)() = rtimestamp::now_quick;

namespace {

// Phones take key updates one at a time; more in flight only makes them
// drop some.
constexpr int max_pending_messages = 5;
// A pending message whose receipt has not come in this time is given up.
constexpr int pending_lifetime_ms = 1000;
// Queued messages are drained only by receipts; without this bound a phone
// that never answers, or a flood of relayed messages, would grow the queue
// without end.
constexpr size_t max_queued_messages = 500;
// A waiting message older than this is stale (a key state long replaced, a
// chat line nobody will read in order) and is dropped.
constexpr int queued_lifetime_ms = 60000;
// Messages kept for accounts that were not registered: a bound per
// receiver and in all, so that nobody fills the memory and the disk by
// writing to an absent phone; a week, after which a message is stale.
constexpr size_t max_stored_per_account = 50;
constexpr size_t max_stored_messages = 2000;
constexpr int64_t stored_lifetime_ms = int64_t(7) * 24 * 3600 * 1000;

struct pending_message {
    int from_account = 0;
    int to_account = 0;
    int registration = 0;
    int tag = 0;
    std::set<str> destinations;
    str from;
    str to;
    str call_id;
    str content_type;
    str body;
    std::map<str, str> headers;
    rtimestamp time;
};

std::list<pending_message>& pending_messages GUARDED_BY(ctrl_run_mutex) = *new std::list<pending_message>;
std::list<pending_message>& queued_messages GUARDED_BY(ctrl_run_mutex) = *new std::list<pending_message>;

// Drops the kept messages older than their lifetime, measured on the wall
// clock: their receipt times come from before a restart as well. A receipt
// "later" than now (the clock was set back) is kept.
void expire_stored(const atimestamp& now) REQUIRES(ctrl_run_mutex)
{
    int dropped = 0;
    for (int row = held_messages.first(); row != 0;) {
        const int next = held_messages.next(row);
        const atimestamp received(held_messages.get(row, held_messages_col::received));
        if (received <= now && int64_t(now.get_ticks() - received.get_ticks()) > stored_lifetime_ms) {
            held_messages.remove(row);
            dropped++;
        }
        row = next;
    }
    if (dropped > 0)
        call_log(log_category::SIP, 5, 0,
                 str::sprintf("Dropped %d stored instant messages nobody registered for", str::make_arg(dropped)));
}

void expire_pending(const rtimestamp& now) REQUIRES(ctrl_run_mutex)
{
    while (!pending_messages.empty() && now.ms_since(pending_messages.front().time) > pending_lifetime_ms)
        pending_messages.pop_front();
}

void expire_queued(const rtimestamp& now) REQUIRES(ctrl_run_mutex)
{
    int dropped = 0;
    while (!queued_messages.empty() && now.ms_since(queued_messages.front().time) > queued_lifetime_ms) {
        queued_messages.pop_front();
        dropped++;
    }
    if (dropped > 0)
        call_log(log_category::SIP, 5, 0,
                 str::sprintf("Dropped %d undelivered instant messages", str::make_arg(dropped)));
}

void send_pending(const pending_message& message)
{
    send_sip_message(message.destinations, str("MESSAGE"), message.from, message.to, message.call_id,
                     message.content_type, message.body, message.headers);
}

// Makes the message and sends it, or queues it; headers go out with it.
int send_message(int from_account, int to_account, int registration, const str& body, const str& content_type,
                 int tag, std::map<str, str> headers) REQUIRES(ctrl_run_mutex)
{
    pending_message message;
    message.from_account = from_account;
    message.to_account = to_account;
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

    expire_pending(message.time);
    expire_queued(message.time);
    call_log(log_category::SIP, 8, account_domain(from_account),
             str::sprintf("Sending IM from %s to %s (%d destinations)", str::make_arg(message.from),
                          str::make_arg(message.to), str::make_arg(count)));

    if (int(pending_messages.size()) < max_pending_messages) {
        pending_messages.push_back(message);
        send_pending(pending_messages.back());
        return count;
    }
    if (tag != 0) {
        for (auto it = queued_messages.begin(); it != queued_messages.end(); ++it) {
            if (it->tag == tag && it->from_account == from_account && it->to_account == to_account &&
                it->registration == registration) {
                queued_messages.erase(it);
                break;
            }
        }
    }
    if (queued_messages.size() >= max_queued_messages) {
        call_log(log_category::SIP, 3, 0,
                 str::sprintf("Instant message queue full (%d), message to %s dropped",
                              str::make_arg(int(max_queued_messages)), str::make_arg(message.to)));
        return count;
    }
    queued_messages.push_back(message);
    return count;
}

}  // namespace

int send_instant_message(int from_account, int to_account, int registration, const str& body,
                         const str& content_type, const str& subject, int tag)
{
    std::map<str, str> headers;
    if (!subject.empty()) headers[str("Subject")] = subject;
    return send_message(from_account, to_account, registration, body, content_type, tag, std::move(headers));
}

void on_message_receipt(const str& call_id)
{
    for (auto it = pending_messages.begin(); it != pending_messages.end(); ++it) {
        if (it->call_id == call_id) {
            pending_messages.erase(it);
            break;
        }
    }
    const rtimestamp now = message_clock();
    expire_pending(now);
    expire_queued(now);
    if (queued_messages.empty() || int(pending_messages.size()) >= max_pending_messages) return;
    pending_messages.splice(pending_messages.end(), queued_messages, queued_messages.begin());
    send_pending(pending_messages.back());
}

bool store_instant_message(int from_account, int to_account, const str& body, const str& content_type,
                           const str& subject)
{
    const atimestamp now = call_wall_clock();
    expire_stored(now);
    const str receiver(to_account, 1);
    if (size_t(held_messages.count(held_messages_col::receiver, receiver)) >= max_stored_per_account ||
        size_t(held_messages.size()) >= max_stored_messages) {
        call_log(log_category::SIP, 4, account_domain(to_account),
                 str::sprintf("No room to keep a message for %s", str::make_arg(account_from(to_account, str()))));
        return false;
    }
    const int row = held_messages.add(false);
    bool kept = row != 0;
    if (kept) {
        const std::pair<held_messages_col, str> columns[] = {
            {held_messages_col::sender, str(from_account, 1)},
            {held_messages_col::receiver, receiver},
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
    return int(queued_messages.size());
}

void clear_instant_messages()
{
    pending_messages.clear();
    queued_messages.clear();
    held_messages.clear();
}
