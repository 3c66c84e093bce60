// Instant messages, message and page deletion, the queue choice, the access
// list and outbound numbers from forms.
#include "web/forms/message_forms.h"

#include <list>
#include <set>

#include "core/pattern/number_pattern.h"
#include "core/text/random.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/instant_messages.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "pbx/voicemail/page_queue.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/row_ownership.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

// The address of an access list form, or empty when the text is not an
// address: the lenient reading that turns a typo into 0.0.0.0 would make
// an entry for every source.
str access_address(const str& text)
{
    if (text.find(":") >= 0) return parse_ip_address(text);
    return is_ipv4_text(text) ? parse_ip_address(text) : str();
}

}  // namespace

void send_im_form(http_request& connection)
{
    const std::list<str> patterns = split_list(form_field(connection, "im_dest"), ' ');
    const str body = form_field(connection, "im_msg");
    int delivered = 0;
    if (!patterns.empty() && connection.domain > 0) {
        for (int account : select_accounts(users_col::domain, str(connection.domain, 1))) {
            if (account == connection.user) continue;
            if (users.get(account, users_col::type) != "extensions") continue;
            const str name = account_name(account);
            bool recipient = false;
            for (const str& pattern : patterns) {
                if (match_pattern(name, pattern)) {
                    recipient = true;
                    break;
                }
            }
            if (!recipient) continue;
            delivered += send_instant_message(connection.user, account, 0, body, str("text/plain"),
                                              str("IM") + random_string(8), 0);
        }
    }
    form_session(connection).variables[str("im_delivered")] = str(delivered, 1);
}

void choose_queue_form(http_request& connection)
{
    const int user = form_session(connection).variable("id").to_int();
    if (user <= 0 || !is_extension(user)) return;
    const str queue = form_field(connection, "sq");
    const std::set<str> watched = split_set(get_extension_value(user, extensions_col::showacd), ' ');
    if (watched.find(queue) == watched.end()) return;
    const int account = find_account(account_domain(user), queue);
    if (account != 0) form_session(connection).variables[str("queue")] = str(account, 1);
}

access_entry_refusal access_entry_check(const str& ip, const str& netmask)
{
    const str address = access_address(ip);
    if (address.length() != 4 && address.length() != 16)
        return {"ip", "must be an IPv4 address such as 192.0.2.0 or an IPv6 address such as 2001:db8::"};
    const int mask = netmask.to_int();
    // A prefix of 0 covers every source: blocking it would shut out the
    // administrators themselves, allowing it would exempt every attacker
    // from the failure counting.
    const bool v4 = address.length() == 4;
    if (!netmask.trim(str(" \t")).is_number() || mask < 1 || mask > (v4 ? 32 : 128))
        return {"netmask", v4 ? "must be a prefix length from 1 to 32" : "must be a prefix length from 1 to 128"};
    // A length the lists keep no entry of would be stored and never obeyed.
    if (!bw_prefix_length_kept(!v4, mask))
        return {"netmask", v4 ? "must be one of the prefix lengths 32, 30 to 20, 16 or 8"
                              : "must be one of the prefix lengths 128, 96 or 64"};
    return {};
}

bool add_access_entry(const str& ip, const str& netmask, bool allowed, const str& comment)
{
    if (access_entry_check(ip, netmask).reason != nullptr) return false;
    const str address = access_address(ip);
    const int mask = netmask.to_int();
    const str adr = ip_to_text(address, true);
    const str mask_column(mask, 1);
    int row = accesslist.find(accesslist_col::adr, adr, accesslist_col::mask, mask_column);
    if (row == 0) {
        row = accesslist.add(false);
        if (row == 0) return false;
        accesslist.set(row, accesslist_col::adr, adr, false);
        accesslist.set(row, accesslist_col::mask, mask_column, false);
    }
    bw_add_source(ip_port(address, 0), mask, allowed, bw_transport::prefix_only);
    accesslist.set(row, accesslist_col::reason, str(), false);
    accesslist.set(row, accesslist_col::expires, str(), false);
    accesslist.set(row, accesslist_col::comment, comment, false);
    return accesslist.set(row, accesslist_col::type, str(allowed ? "true" : "false"), true);
}

void add_access_form(http_request& connection)
{
    const str ip = form_field(connection, "ip");
    const str netmask = form_field(connection, "netmask");
    const access_entry_refusal refused = access_entry_check(ip, netmask);
    if (refused.reason != nullptr) {
        refuse_field(form_session(connection), 0, str(refused.column), str(refused.reason));
        return;
    }
    add_access_entry(ip, netmask, form_field(connection, "type") == "true", form_field(connection, "comment"));
}

void delete_access_entry(int row)
{
    if (row <= 0 || !accesslist.exists(row)) return;
    const str adr = accesslist.get(row, accesslist_col::adr);
    const str address = parse_ip_address(get_host_part(adr));
    if (!address.empty())
        bw_sub_source(ip_port(address, get_port_part(adr).to_int()), accesslist.get(row, accesslist_col::mask).to_int());
    accesslist.remove(row);
}

void delete_access_form(http_request& connection)
{
    delete_access_entry(form_field(connection, "da").to_int());
    for (const str& item : form_list(connection, "entries")) delete_access_entry(item.to_int());
}

void delete_message_form(http_request& connection)
{
    const int message = form_field(connection, "msgdel").to_int();
    const int user = request_owner_account(connection);
    if (user == 0 || message <= 0 || !messages.exists(message)) return;
    if (messages.get(message, messages_col::user).to_int() != user) return;
    delete_message(message);
    update_mwi(user);
}

void read_message_form(http_request& connection)
{
    const int message = form_field(connection, "msgread").to_int();
    const int user = request_owner_account(connection);
    if (user == 0 || message <= 0 || !messages.exists(message)) return;
    if (messages.get(message, messages_col::user).to_int() != user) return;
    messages.set(message, messages_col::new_, str("false"), true);
    update_mwi(user);
}

void delete_page_message(int account, int message)
{
    if (message > 0 && messages.exists(message) && messages.get(message, messages_col::user).to_int() == account)
        hoot_stop(account, message);
}

void delete_page_form(http_request& connection)
{
    const int user = request_owner_account(connection);
    if (user != 0) delete_page_message(user, form_field(connection, "pagedel").to_int());
}

void play_page_form(http_request& connection)
{
    // Only the administrators of the group's domain: a user pages through
    // the group's permission list, by calling it or by the play request.
    if (!can_edit_accounts(connection)) return;
    const int group = request_owner_account(connection);
    if (group == 0 || !is_hoot(group)) return;
    const str file = hoot_wav_existing(group, str("wavfile"));
    // Nothing was played: the page says why instead of "being played".
    if (file.empty()) {
        refuse_field(form_session(connection), connection.domain, str(),
                     str("Nothing was played: this paging group has no announcement. Upload one under "
                         "\"Announcement\" first."));
    } else if (!hoot_admin_page(group, file)) {
        log_form(log_category::WEBSERVER, 5, connection.domain,
                 str::sprintf("The announcement of paging group %s could not be paged",
                              str::make_arg(account_name(group))));
        refuse_field(form_session(connection), connection.domain, str(),
                     str("Nothing was played: the announcement could not be paged to the members (the log says "
                         "why)."));
    }
}

void add_outbound_form(http_request& connection)
{
    const str user = form_field(connection, "user");
    // The list belongs to an account the session may change, of the
    // domain it works in.
    const int account = user.to_int();
    if (account <= 0 || account_domain(account) != connection.domain ||
        !session_may_change_account(connection, account))
        return;
    const std::list<str> typed_numbers = form_list(connection, "number");
    if (typed_numbers.empty()) {
        refuse_field(form_session(connection), connection.domain, str("number"),
                     str("type one or more numbers, separated by spaces"));
        return;
    }
    for (const str& typed : typed_numbers) {
        const str number = to_global_format(connection.domain, typed);
        if (outbounds.find(outbounds_col::user, user, outbounds_col::number, number) != 0) {
            log_form(log_category::WEBSERVER, 6, connection.domain,
                     str::sprintf("The number %s already exists under outbound table for %s", str::make_arg(number),
                                  str::make_arg(account_from(account, str()))));
            // The page says which numbers stayed out; the others of the
            // same post are added all the same.
            refuse_field(form_session(connection), connection.domain, str("number"),
                         str::sprintf("%s is already on the list", str::make_arg(number)));
            continue;
        }
        const int row = outbounds.add(true);
        if (row == 0) break;
        outbounds.set(row, outbounds_col::number, number, true);
        outbounds.set(row, outbounds_col::user, user, true);
    }
}
