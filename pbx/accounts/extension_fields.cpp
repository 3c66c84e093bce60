// set_extension_value and the small account operations many features share.
// A pre-step runs before the comparison with the stored value (it may
// refuse); the after-effects run only when the stored value changed.
#include "pbx/accounts/extension_fields.h"

#include <cstring>
#include <list>
#include <map>
#include <set>

#include "core/string/xml_escape.h"
#include "core/text/random.h"
#include "core/text/string_list.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/accounts_internal.h"
#include "pbx/accounts/passwords.h"
#include "pbx/accounts/registrations.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "server/listening_ports.h"

namespace {

constexpr int extlog_keep_seconds = 604800;


// Upper-case hex digits of a MAC as typed, separators dropped.
str clean_mac(const str& word)
{
    const str upper = word.to_upper();
    str mac;
    for (int i = 0; i < upper.length(); i++) {
        const char c = upper[i];
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) mac += c;
    }
    return mac;
}

// The MAC pre-step: false refuses the change (a MAC of another domain).
bool rebind_macs(int account, str& value) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    std::list<str> wanted;
    if (!value.empty() && value != "*" && value != "?" && value != "$") {
        for (const str& word : split_list(value, ' ')) {
            const str mac = clean_mac(word);
            if (mac.empty()) continue;
            for (int row : macs.select(macs_col::adr, mac)) {
                const int other = account_domain(macs.get(row, macs_col::user).to_int());
                if (other != domain) {
                    // The other tenant's name is for the system log alone.
                    if (log_enabled(log_category::GENERAL, 3))
                        log_add_about_domain(log_category::GENERAL, 3, other,
                                             str::sprintf("MAC %s already used in domain %s", str::make_arg(mac),
                                                          str::make_arg(domain_name(other))),
                                             str());
                    if (domain > 0 && log_enabled_for_domain(log_category::GENERAL, 3, domain))
                        log_add_message(log_category::GENERAL, 3, domain,
                                        str::sprintf("MAC %s already used in different domain", str::make_arg(mac)),
                                        str());
                    return false;
                }
            }
            wanted.push_back(mac);
        }
        value = join_list(wanted, ' ');
    }
    const str account_text(account, 1);
    std::map<str, str> passwords;
    std::set<str> released;
    for (int row : macs.select(macs_col::user, account_text)) {
        passwords[macs.get(row, macs_col::adr)] = macs.get(row, macs_col::pass);
        released.insert(macs.get(row, macs_col::adr));
        macs.remove(row);
    }
    std::list<str> added;
    for (const str& mac : wanted) {
        const int row = macs.add(false);
        const auto known = passwords.find(mac);
        macs.set(row, macs_col::adr, mac, false);
        macs.set(row, macs_col::pass, known != passwords.end() ? known->second : random_string(16), false);
        macs.set(row, macs_col::user, account_text, true);
        if (released.erase(mac) == 0) added.push_back(mac);
    }
    if (account_hooks.redirect_update_macs) {
        if (!released.empty()) account_hooks.redirect_update_macs(domain, join_set(released, ' '), false);
        if (!added.empty()) account_hooks.redirect_update_macs(domain, join_list(added, ' '), true);
    }
    return true;
}

void rebuild_cells(int account, const str& value) REQUIRES(ctrl_run_mutex)
{
    const str account_text(account, 1);
    for (int row : cells.select(cells_col::user, account_text)) cells.remove(row);
    const int domain = account_domain(account);
    for (const str& word : split_list(value, ' ')) {
        const int row = cells.add(false);
        cells.set(row, cells_col::number, normalize_phone_number(domain, word), false);
        cells.set(row, cells_col::user, account_text, true);
    }
}

// "730", "0730" and "7:30" all give "7:30"; "7:5" gives "7:05".
str normalise_wakeup(const str& value)
{
    str hour = value.field(0, ':');
    str minute = value.field(1, ':');
    if (minute.empty()) {
        hour = value.length() == 3 ? value.leftstr(1) : value.leftstr(2);
        minute = value.rightstr(2);
    }
    return str::sprintf("%d:%s", str::make_arg(hour.to_int()), str::make_arg(str(minute.to_int(), 2)));
}

void notify_change(int account, extensions_col column, const str& value)
{
    if (account_hooks.extension_column_changed) account_hooks.extension_column_changed(account, column, value);
}

bool has_web_scheme(const str& url)
{
    const str lower = url.to_lower();
    return lower.leftstr(7) == "http://" || lower.leftstr(8) == "https://" || lower.leftstr(11) == "{x-pre-adr}" ||
           (lower.leftstr(1) == "/" && lower.leftstr(2) != "//");
}

}  // namespace

bool set_extension_value(int account, extensions_col column, const str& given)
{
    // The id of another account type numbers a row of its own table: written
    // here it would change some extension's settings.
    if (!is_extension(account)) return false;
    using e = extensions_col;
    const int row = users.get(account, users_col::id).to_int();
    const str old = extensions.get(row, column);
    str value = given;
    if (column == e::mac) {
        if (!rebind_macs(account, value)) return false;
    } else if (column == e::cell_dis) {
        rebuild_cells(account, value);
    } else if (column == e::password) {
        if (password_in_history(row, e::sip_hist, value)) return false;
    } else if (column == e::web_pass) {
        if (password_in_history(row, e::web_hist, value)) return false;
    } else if (column == e::wakeup) {
        if (!value.empty()) value = normalise_wakeup(value);
        // Stored before the call is planned: a time of this very minute is
        // placed at once, and placing it clears the stored time, which a
        // later store would bring back (to ring again after a restart).
        if (value != old) extensions.set(row, column, value, true);
        if (account_hooks.plan_wakeup && (!old.empty() || !value.empty())) account_hooks.plan_wakeup(account, value);
        return true;
    } else if (column == e::personal) {
        // The greeting played to callers is one of the account's own files,
        // whatever the value names; another account's message or greeting,
        // or a path out of the recordings, changes nothing.
        if (!personal_greeting_choice(account, given, value)) {
            account_log(log_category::GENERAL, 3, account_domain(account),
                        str::sprintf("Refused greeting choice for account %d: not one of its own greetings",
                                     str::make_arg(account)));
            return false;
        }
    }
    if (value == old) return true;
    extensions.set(row, column, value, true);
    if (column == e::password) {
        add_password_history(row, e::sip_hist, value);
        push_registration_password(account);
    } else if (column == e::web_pass) {
        add_password_history(row, e::web_hist, value);
        extensions.set(row, extensions_col::web_recover, str(), true);
        if (account_hooks.send_check_sync) account_hooks.send_check_sync(account, false);
    } else if (column == e::first_name || column == e::display_name) {
        if (account_hooks.send_check_sync) account_hooks.send_check_sync(account, false);
    } else if (column == e::cfr || column == e::vm_indicator || column == e::cfa || column == e::cfb || column == e::cfn ||
               column == e::cfn_timeout || column == e::dnd || column == e::profile) {
        notify_change(account, column, value);
        // Clients that monitor the device hear of its do not disturb and
        // forwarding as device events.
        if (column != e::cfr && column != e::vm_indicator && column != e::profile && registration_hooks.csta_feature_changed)
            registration_hooks.csta_feature_changed(account, column, value);
    }
    if (column == e::dnd && account_hooks.agent_event_all)
        account_hooks.agent_event_all(account, str("dnd"), value == "false");
    return true;
}

bool set_extension_value(int account, const str& column, const str& value)
{
    if (!is_extension(account)) return false;
    // Not a column: it logs the agent into (or out of) all its queues.
    if (column == "agent_login") {
        if (account_hooks.agent_login_all) account_hooks.agent_login_all(account, value.equals_nocase("true"));
        return true;
    }
    const auto c = extensions.column_named(column);
    if (c) return set_extension_value(account, *c, value);
    if (!value.empty()) log_unknown_column("extensions", column);
    return true;
}

str domain_audio_language(int domain)
{
    str language = domains.get(domain, domains_col::lang_audio);
    if (language.empty()) language = ctrl_read_registry(setting::language_audio);
    return language.empty() ? str("en") : language;
}

str account_audio_language(int account, int domain)
{
    const str language = get_extension_value(account, extensions_col::lang_audio);
    return language.empty() ? domain_audio_language(domain) : language;
}

str tones_language(int domain)
{
    str language = domains.get(domain, domains_col::lang_tones);
    if (language.empty()) language = ctrl_read_registry(setting::language_tones);
    return language.empty() ? str("en") : language;
}

str expand_http_prefix(const str& text)
{
    const int at = text.find("{x-pre-http}");
    if (at < 0) return text;
    const str identity = http_identity(str("127.0.0.1"), false);
    const int colon = identity.rfind(":");
    const int port = colon < 0 || identity.find("]") > colon ? 0 : identity.midstr(colon + 1).to_int();
    str address("{x-pre-adr}");
    if (port != 0 && port != 80) address += str::sprintf(":%d", str::make_arg(port));
    return text.leftstr(at) + address + text.midstr(at + 12);
}

str account_picture_url(const str& prefix, int account)
{
    const str picture = get_extension_value(account, extensions_col::picture);
    if (picture.empty()) return str();
    const int at = picture.find("{x-pre-http}");
    if (at < 0) return has_web_scheme(picture) ? picture : str();
    // The pictures this system stores carry a scheme before the placeholder
    // ("http://{x-pre-http}/images/..."): the prefix, scheme and host of the
    // page, replaces both, so that the picture comes from where the page
    // came from.
    int from = at;
    for (const char* scheme : {"http://", "https://"}) {
        const int length = int(std::strlen(scheme));
        if (at >= length && picture.midstr(at - length, length).equals_nocase(scheme)) from = at - length;
    }
    const str url = picture.leftstr(from) + prefix + picture.midstr(at + 12);
    return has_web_scheme(url) ? url : str();
}

namespace {

const char own_picture_prefix[] = "http://{x-pre-http}/images/";

// A plain file name: it stays inside recordings/ whatever it is joined to.
bool plain_file_name(const str& name)
{
    if (name.empty() || name[0] == '.') return false;
    for (int i = 0; i < name.length(); i++) {
        const char c = name[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

str account_picture_file(int account)
{
    if (!is_extension(account)) return str();
    const str picture = get_extension_value(account, extensions_col::picture);
    const int at = picture.find(own_picture_prefix);
    if (at < 0) return str();
    const str name = picture.midstr(at + int(sizeof(own_picture_prefix)) - 1);
    // Only the account's own picture ("extensions<account>.<kind>"): the
    // column can be set as text, and the picture's delete must not remove
    // another account's file, nor a look-up hand it out.
    const str own = str::sprintf("extensions%d.", str::make_arg(account));
    if (!plain_file_name(name) || name.leftstr(own.length()) != own) return str();
    return str("recordings/") + name;
}

str account_picture_html(const str& prefix, int account)
{
    const str url = account_picture_url(prefix, account);
    if (url.empty()) return str();
    return str("<img src=\"") + xml_escape(url) +
           "\" class=\"tiny\" onMouseOver=\"this.className='thumbnail'\" onMouseOut=\"this.className='tiny'\">";
}

int count_account_legs(int account)
{
    return legs_count(leg_column::ext, str(account, 1));
}

int count_connected_legs(int account)
{
    int connected = 0;
    for (int leg : legs_select(leg_column::ext, str(account, 1)))
        if (!call_leg_at(leg).connect().empty()) connected++;
    return connected;
}

void add_extlog(int account, const account_requester& requester, const str& text)
{
    const atimestamp now = atimestamp::now();
    const str account_text(account, 1);
    for (int row : extlog.select(extlog_col::u, account_text)) {
        const atimestamp when(extlog.get(row, extlog_col::t));
        if (when.get_time() + extlog_keep_seconds < now.get_time()) extlog.remove(row);
    }
    const int row = extlog.add(false);
    extlog.set(row, extlog_col::u, account_text, false);
    extlog.set(row, extlog_col::t, now.get_string(), false);
    extlog.set(row, extlog_col::a, requester.variable("ipadr"), false);
    extlog.set(row, extlog_col::w, requester.variable("login_name"), false);
    extlog.set(row, extlog_col::m, text, true);
}
