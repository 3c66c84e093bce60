// The message store's rows and files; see message_store.h.
#include "pbx/voicemail/message_store.h"

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "core/text/text_utils.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/voicemail/sms_notices.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"

namespace {

// A file still being written is younger than this; an older row without
// its file has lost it.
constexpr int lost_file_age = 3600;
// The limit of a mailbox that names none.
constexpr int default_mailbox_limit = 999999;

void add_item(str& list, int row, int position)
{
    if (!list.empty()) list += " ";
    list += str::sprintf("%d:%d", str::make_arg(row), str::make_arg(position));
}

// An integer text as the mailbox size columns hold it; false for any other.
bool read_limit(const str& text, int& limit)
{
    if (text.empty() || !text.is_number()) return false;
    limit = text.to_int();
    return true;
}

// The oldest saved item of the account, any type; 0 when none.
int oldest_saved_message(int account) REQUIRES(ctrl_run_mutex)
{
    for (int row : messages.select(messages_col::user, str(account, 1), messages_col::new_, str("false"))) return row;
    return 0;
}

}  // namespace

str message_file_name(int message, const str& extension)
{
    return str::sprintf("%s/%s%d.%s", str::make_arg(str("recordings")), str::make_arg(str("msg")),
                        str::make_arg(message), str::make_arg(extension));
}

int add_message(int call_object, int account, const str& type, const str& extension)
{
    const int row = messages.add(false);
    if (row == 0) return 0;
    const str start = atimestamp::now().get_string();
    messages.set(row, messages_col::user, str(account, 1), false);
    messages.set(row, messages_col::from, cobjs.get(call_object, cobjs_col::from), false);
    messages.set(row, messages_col::to, cobjs.get(call_object, cobjs_col::to), false);
    messages.set(row, messages_col::start, start, false);
    messages.set(row, messages_col::filename, message_file_name(row, extension), false);
    messages.set(row, messages_col::new_, str("true"), false);
    // The last value writes the row: its file appears once, complete.
    messages.set(row, messages_col::type, type, true);
    return row;
}

void check_references(const str& file)
{
    ctrl_run_mutex.must_own("check_references", 0);
    if (messages.find(messages_col::filename, file) != 0) return;
    send_delete_file(file, false);
}

void delete_message(int message)
{
    const str file = row_file(messages, message, messages_col::filename);
    const str state = messages.get(message, messages_col::new_);
    messages.remove(message);
    if (!file.empty() && state != "permanent") check_references(file);
}

str count_messages(int account, message_counts& counts)
{
    counts.new_messages = counts.saved = counts.new_urgent = counts.saved_urgent = 0;
    const int domain = account_domain(account);
    str new_list, saved_list;
    int position = 1;
    for (int row : messages.select(messages_col::user, str(account, 1), messages_col::type, str("vmail"))) {
        const str file = row_file(messages, row, messages_col::filename);
        if (file.empty() || !file_exists(file)) {
            // A start after now (the clock set back) is no age at all.
            const int age = atimestamp::now().seconds_since(atimestamp(messages.get(row, messages_col::start)));
            if (age > lost_file_age) {
                log_add_with_domain(log_category::APP, 5, domain,
                                    str::sprintf("Message file %s was removed (age=%d), removing associated message",
                                                 str::make_arg(file), str::make_arg(age)));
                messages.remove(row);
                continue;
            }
        }
        const str urgent = messages.get(row, messages_col::urgent);
        if (messages.get(row, messages_col::new_) == "false") {
            add_item(saved_list, row, position);
            counts.saved++;
            if (urgent == "urgent") counts.saved_urgent++;
            if (urgent == "private") counts.saved_private++;
        } else {
            add_item(new_list, row, position);
            counts.new_messages++;
            if (urgent == "urgent") counts.new_urgent++;
            if (urgent == "private") counts.new_private++;
        }
        position++;
    }
    if (!new_list.empty() && !saved_list.empty()) new_list += " ";
    return new_list + saved_list;
}

str message_count_text(const message_counts& counts)
{
    return str::sprintf("%d %d %d %d", str::make_arg(counts.new_messages), str::make_arg(counts.saved),
                        str::make_arg(counts.new_urgent), str::make_arg(counts.saved_urgent));
}

void delete_unsent_messages(int account)
{
    for (int row : messages.select(messages_col::user, str(account, 1), messages_col::type, str("msg"))) delete_message(row);
}

int mailbox_size_limit(int account)
{
    int limit = 0;
    if (read_limit(get_extension_value(account, extensions_col::mb_size), limit)) return limit;
    if (read_limit(domains.get(account_domain(account), domains_col::mb_size), limit)) return limit;
    return default_mailbox_limit;
}

str mailbox_caller_entry_state(int account, int call_object)
{
    const int limit = mailbox_size_limit(account);
    const int domain = account_domain(account);
    for (int round = 0; round < limit; round++) {
        const int count = messages.count(messages_col::user, str(account, 1));
        if (count < limit) break;
        const int oldest = oldest_saved_message(account);
        if (oldest == 0) {
            send_mailbox_full_email(account, call_object, count);
            return str("full");
        }
        log_add_with_domain(log_category::APP, 6, domain,
                            str::sprintf("Deleting saved message %d to make room for new one", str::make_arg(oldest)));
        delete_message(oldest);
    }
    return str(limit > 0 ? "announcement" : "anorec");
}

str mailbox_menu_state(int account)
{
    message_counts counts;
    return str(count_messages(account, counts).empty() ? "menu" : "read_messages");
}

str mailbox_owner_entry_state(int account)
{
    if (domains.get(account_domain(account), domains_col::mb_enter_pin) != "false" &&
        !get_extension_value(account, extensions_col::mb_pin).empty())
        return str("ask_pin");
    if (get_extension_value(account, extensions_col::name_use).empty()) return str("name_greet");
    return mailbox_menu_state(account);
}

void send_mailbox_full_email(int account, int, int count)
{
    if (get_extension_value(account, extensions_col::email_address).empty()) return;
    const str choice = get_extension_value(account, extensions_col::email_mb_full);
    if (choice == "false") return;
    const int domain = account_domain(account);
    email_variables variables;
    variables[str("extension")] = account_name(account);
    variables[str("name")] = account_display_name(account);
    variables[str("help")] = registry_value(setting::app_help);
    variables[str("num")] = str(count, 1);
    set_email_source(domain, variables);
    variables[str("narrow")] = str("true");
    variables[str("lang")] = get_user_web_language(account);
    const str name("email_mb_full.htm");
    str stamp;
    const str page =
        mail_lookup_hooks.get_web_file ? mail_lookup_hooks.get_web_file(name, stamp, domain, account) : str();
    email_headers parts;
    const str html = render_email_template(page, variables, name, parts);
    const str subject = get_html_title(html);
    const str body = base64_encode(utf8_to_char_refs(html), 18);
    if (choice != "email") send_sms_notifications(account, parts);
    if (choice == "sms") return;
    set_email_header(str("Content-Type"), str("text/html;charset=\"utf-8\""), parts, true);
    set_email_header(str("Content-Transfer-Encoding"), str("base64"), parts, true);
    set_email_header(str("Subject"), subject, parts, false);
    send_user_email(account, body, parts);
    log_add_with_domain(log_category::EMAIL, 8, domain,
                        str::sprintf("Sent mailbox full email for extension %s", str::make_arg(account_name(account))));
}

bool callback_allowed(const str& leg_trunk, const str& number)
{
    return number.length() <= 5 || leg_trunk.empty();
}

bool play_envelope_enabled(int domain, int account)
{
    const str own = get_extension_value(account, extensions_col::mb_play_env);
    if (own == "true") return true;
    if (own == "false") return false;
    return domains.get(domain, domains_col::play_envelope) == "true";
}

void mailbox_stop_prompt(int leg, const str& call_key)
{
    dialog_state_request request;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(leg, call_key, request);
}
