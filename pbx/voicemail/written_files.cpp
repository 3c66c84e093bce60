// Written files and message delivery; see written_files.h.
#include "pbx/voicemail/written_files.h"

#include <map>

#include "clients/http_client.h"
#include "clients/http_text.h"
#include "core/string/file_helpers.h"
#include "core/string/xml_escape.h"
#include "core/xml/soap_envelope.h"
#include "ctrl/admin_notices.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/audio/wav_join.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/caller_calls.h"
#include "pbx/routing/call_placement.h"
#include "pbx/voicemail/mailbox_forwarding.h"
#include "pbx/voicemail/message_waiting.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/timer/timeout.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

message_delivery_duties message_delivery_hooks;
VANTREL_BOUNDARY(message_delivery_hooks, send_voicemail_to_text, send_fax_email)

namespace {

// Retries of a delivery series after its first round, and their spacing.
constexpr int cell_message_rounds = 3;
constexpr int cell_retry_seconds = 60;

struct cell_delivery {
    int retries = 0;
    timeout timer;
};

// One entry per account with a pending series; the timer callbacks hold
// ctrl_run_mutex too.
std::map<int, cell_delivery> cell_message_retries GUARDED_BY(ctrl_run_mutex);

void cell_message_timer(int32_t account) REQUIRES(ctrl_run_mutex)
{
    cell_message_call(account);
}

void arm(cell_delivery& entry, int account, int seconds) REQUIRES(ctrl_run_mutex)
{
    entry.timer.callback(http_thread_queue, int64_t(seconds > 0 ? seconds : 0) * 1000000000,
                         callback_argument(cell_message_timer, int32_t(account)));
}

void erase_entry(int account) REQUIRES(ctrl_run_mutex)
{
    const auto found = cell_message_retries.find(account);
    if (found == cell_message_retries.end()) return;
    found->second.timer.clear();
    cell_message_retries.erase(found);
}

// Whole seconds from the row's start to now.
str elapsed_seconds(int row) REQUIRES(ctrl_run_mutex)
{
    const int seconds = atimestamp::now().seconds_since(atimestamp(messages.get(row, messages_col::start)));
    return str(seconds > 0 ? seconds : 0, 1);
}

// The listener's answer is only logged.
void mailbox_file_done(const str&, const str& address, const str&, int status, const str&, const http_headers&)
{
    if (log_enabled(log_category::SOAP, 9))
        log_add_message(log_category::SOAP, 9, 0,
                        str::sprintf("SOAP: MailboxFile answered %d by %s", str::make_arg(status),
                                     str::make_arg(address)),
                        str());
}

void message_file_written(int row, const str& message, const str& file) REQUIRES(ctrl_run_mutex)
{
    const int account = messages.get(row, messages_col::user).to_int();
    // Read before a mail removes the row (a fax's, or a voice message's
    // whose mailbox deletes what it has mailed).
    const str type = messages.get(row, messages_col::type);
    const int domain = account_domain(account);
    const str call_id = messages.get(row, messages_col::callid);
    messages.set(row, messages_col::avail, str("true"), false);
    forward_waiting_copies(row);
    if (messages.get(row, messages_col::when) == "send") {
        if (message_delivery_hooks.send_voicemail_to_text) message_delivery_hooks.send_voicemail_to_text(row);
        if (!messages.exists(row)) {
            // Mailed and deleted: a write now would bring it back empty.
            update_mwi(account);
            soap_mailbox_file(domain, call_id, file, str("mailbox"));
            return;
        }
        messages.set(row, messages_col::when, str(), false);
        update_mwi(account);
    }
    if (type == "rec") {
        messages.set(row, messages_col::new_, str("false"), false);
        messages.set(row, messages_col::duration, elapsed_seconds(row), true);
        if (registry_value(setting::send_recording) == "true") {
            if (message_delivery_hooks.send_voicemail_to_text) message_delivery_hooks.send_voicemail_to_text(row);
            update_mwi(account);
        }
    } else if (type == "msg") {
        messages.set(row, messages_col::duration, elapsed_seconds(row), true);
    } else if (type == "fax") {
        if (message_delivery_hooks.send_fax_email) message_delivery_hooks.send_fax_email(row, message.to_int());
    } else if (type == "page") {
        messages.set(row, messages_col::duration, elapsed_seconds(row), false);
        messages.set(row, messages_col::new_, str("to_be_played"), true);
        if (call_object_hooks.hoot_play_next_page) call_object_hooks.hoot_play_next_page(account, 0);
        return;
    }
    // A voice message (or a fax no mail took away) changed only in memory
    // above: its file must say it is available too, or a restart hides it.
    // A failure is logged and the record kept for the retry timer; the call
    // goes on.
    if (messages.exists(row)) static_cast<void>(messages.write_row(row, true));
    soap_mailbox_file(domain, call_id, file, str("mailbox"));
}

// The audio recorded to be appended to a message (a spoken comment) is
// complete: joined to the end of the message's file. Audio that cannot be
// joined (another codec) is kept as a message of its own rather than lost.
void comment_file_written(int row, const str& file) REQUIRES(ctrl_run_mutex)
{
    const str target = row_file(messages, row, messages_col::filename);
    if (target.empty()) return;
    if (concat_wav_files(target, target, file)) {
        remove_file(file);
        messages.set(row, messages_col::comment, str(), true);
        return;
    }
    const int own = messages.add(false);
    if (own == 0) {
        // No row for it: the file stays where it is, the comment column
        // still names it.
        return;
    }
    for (const messages_col column : {messages_col::user, messages_col::from, messages_col::to, messages_col::urgent, messages_col::type, messages_col::callid})
        messages.set(own, column, messages.get(row, column), false);
    messages.set(own, messages_col::start, atimestamp::now().get_string(), false);
    messages.set(own, messages_col::new_, str("true"), false);
    messages.set(own, messages_col::avail, str("true"), false);
    messages.set(own, messages_col::filename, file, true);
    messages.set(row, messages_col::comment, str(), true);
    const int account = messages.get(row, messages_col::user).to_int();
    log_add_with_domain(log_category::APP, 5, account_domain(account),
                        str::sprintf("Appended audio %s could not be joined to %s, kept as message %d",
                                     str::make_arg(file), str::make_arg(target), str::make_arg(own)));
    update_mwi(account);
}

void recording_written(int wiper, const str& file) REQUIRES(ctrl_run_mutex)
{
    const int domain = wipers.get(wiper, wipers_col::domain).to_int();
    const str call_id = wipers.get(wiper, wipers_col::info);
    wipers.remove(wiper);
    soap_mailbox_file(domain, call_id, file, str("record"));
    notify_admins(domain, setting::email_new_recording, str("Recording available"),
                  str::sprintf("The call with the Call-ID %s has been recorded. The file was written to %s.\r\n",
                               str::make_arg(call_id), str::make_arg(file)),
                  str());
}

}  // namespace

void handle_written_file(const str& message, const str& file)
{
    if (file.leftstr(5) == "pcap/" && file.rightstr(5) == ".pcap") {
        log_add_message(log_category::GENERAL, 5, 0, str::sprintf("Received PCAP file %s", str::make_arg(file)),
                        str());
        return;
    }
    const int row = messages.find(messages_col::filename, file);
    if (row != 0) {
        // Copies of a message for other mailboxes share its file: they are
        // playable now too, or they stay hidden from their owners.
        for (int copy : messages.select(messages_col::filename, file)) {
            if (copy == row || messages.get(copy, messages_col::avail) == "true") continue;
            messages.set(copy, messages_col::avail, str("true"), true);
        }
        message_file_written(row, message, file);
        return;
    }
    const int commented = messages.find(messages_col::comment, file);
    if (commented != 0) comment_file_written(commented, file);
    const int wiper = wipers.find(wipers_col::name, file);
    if (wiper != 0 && wipers.get(wiper, wipers_col::context) == "record") recording_written(wiper, file);
}

void soap_mailbox_file(int log_domain, const str& call_id, const str& file, const str& purpose)
{
    const str url = registry_value(setting::soap_mailbox_file);
    if (url.empty()) return;
    const str envelope = soap_envelope(str::sprintf(
        "<sns:MailboxFile><CallID>%s</CallID><File>%s</File><Purpose>%s</Purpose></sns:MailboxFile>",
        str::make_arg(xml_escape(call_id)), str::make_arg(xml_escape(file)), str::make_arg(xml_escape(purpose))));
    str scheme, address, path;
    split_url(url, scheme, address, path);
    if (log_enabled(log_category::SOAP, 9))
        log_add_message(log_category::SOAP, 9, 0, str::sprintf("SOAP: File written %s", str::make_arg(url)),
                        envelope);
    send_web_request(log_domain, str(), scheme, address, path, str("POST"), envelope,
                     str("SOAPAction: MailboxFile\r\nContent-Type: text/xml\r\n"), mailbox_file_done);
}

void schedule_cell_message_call(int account)
{
    const str value = get_extension_value(account, extensions_col::cell_mwi);
    if (value == "true") {
        cell_message_call(account);
        return;
    }
    if (!value.is_number()) return;
    if (cell_message_retries.count(account) != 0) return;
    cell_delivery& entry = cell_message_retries[account];
    entry.retries = cell_message_rounds;
    arm(entry, account, value.to_int());
}

void cell_message_call(int account)
{
    const int domain = account_domain(account);
    const std::set<int> numbers = cells.select(cells_col::user, str(account, 1));
    if (numbers.empty() || messages.select(messages_col::user, str(account, 1), messages_col::new_, str("true")).empty()) {
        erase_entry(account);
        return;
    }
    if (legs.find(legs_col::ext, str(account, 1)) != 0) {
        log_add_with_domain(log_category::APP, 5, domain,
                            str::sprintf("User %s is busy at the moment, re-try delivering message to cell phone "
                                         "after 60 seconds",
                                         str::make_arg(account_name(account))));
        cell_message_retries[account].retries = cell_message_rounds;
    } else {
        const int answer_seconds = registry_value(setting::cellphone_timeout).to_int();
        for (int cell : numbers) {
            const str number = cells.get(cell, cells_col::number);
            sip_uri uri;
            make_destination_uri(uri, number, domain);
            from_to_spec party;
            party.set_addr_spec(uri);
            const int call_object = caller_create(account, account_from(account, str()), party.name_addr());
            caller view(call_object, 0);
            caller_mwi(view, number, answer_seconds);
        }
    }
    // Looked up after the calls were placed, which run other code.
    cell_delivery& entry = cell_message_retries[account];
    if (entry.retries > 0) {
        entry.retries--;
        arm(entry, account, cell_retry_seconds);
    } else {
        erase_entry(account);
    }
}

bool cell_message_pending(int account, int& retries_left)
{
    const auto found = cell_message_retries.find(account);
    if (found == cell_message_retries.end()) return false;
    retries_left = found->second.retries;
    return true;
}

void clear_cell_message_calls()
{
    for (auto& [account, entry] : cell_message_retries) entry.timer.clear();
    cell_message_retries.clear();
}
