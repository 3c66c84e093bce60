// The control half's registrar: policy answers, decisions on reported
// requests, the rows of "registrations" and the reports of a phone's
// registration changes.
#include "pbx/accounts/registrations.h"

#include <algorithm>
#include <vector>

#include "core/pattern/number_pattern.h"
#include "core/string/decimal.h"
#include "core/string/text_pool.h"
#include "core/text/string_constants.h"
#include "ctrl/registration_link.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/accounts_internal.h"
#include "pbx/accounts/passwords.h"
#include "pbx/accounts/registration_accounting.h"
#include "pbx/accounts/registration_duties.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"

namespace {

// A granted binding's row outlives the granted time by the engine's grace
// before the binding ends.
constexpr int binding_grace_seconds = 15;
// A WebRTC client's binding is kept a day: its page re-registers when it is
// opened again.
constexpr int web_client_seconds = 86400;
constexpr int default_lower_bound = 30;

// The texts every row of a domain's bindings holds alike (its number), one
// block for all of them.
text_pool& registration_texts = *new text_pool;

// The bounds the last decision computed; a refresh is held to them. Until a
// request has been decided they come from the settings.
bool bounds_known = false;
int last_lower_bound = default_lower_bound;
int last_upper_bound = 360;

const str line_blanks(" \t\r\n");

struct party {
    str user;
    str host;
    int domain = 0;
    int account = 0;
};

party party_of(const str& header_value) REQUIRES(ctrl_run_mutex)
{
    const from_to_spec spec(header_value);
    party result;
    result.user = spec.addr_spec().get_user();
    result.host = spec.addr_spec().get_host().to_lower();
    result.domain = find_domain(result.host);
    result.account = result.domain != 0 ? find_account(result.domain, result.user) : 0;
    return result;
}

// The event name decides acceptance and the dialog permission; the whole
// value, parameters included, is what rows are kept and found under.
str event_name(const str& event)
{
    const int semicolon = event.find(";");
    return (semicolon >= 0 ? event.leftstr(semicolon) : event).trim(line_blanks).to_lower();
}

bool known_event(const str& event)
{
    for (const char* name :
         {"message-summary", "xml-message-summary", "dialog", "as-feature-event", "presence", "presence.winfo"})
        if (event == name) return true;
    return false;
}

// Events whose NOTIFYs tell what the watched account does (its calls and
// presence, its message counts, its do-not-disturb and forwarding): another
// account gets them only where the watched account's dialog_subscribe admits
// it. A watcher it does not admit is refused here rather than accepted and
// then never sent the NOTIFY that must follow every accepted subscription.
bool watch_checked_event(const str& event)
{
    return event == "dialog" || event == "presence" || event == "message-summary" || event == "as-feature-event";
}

// The requested expiry; a text that is not a whole number is logged and
// read for its leading digits (none: 0, a removal).
int requested_expiry(const str& text, int domain)
{
    const str trimmed = text.trim(str(" \t"));
    const decimal_run run = read_decimal(trimmed.peek_bytes(), trimmed.length(), uint64_t(INT32_MAX));
    if (trimmed.empty() || run.digits != trimmed.length())
        account_log(log_category::REGISTER, 3, domain,
                    str::sprintf("Registration: Cannot handle expiration %s", str::make_arg(text)));
    return run.over ? INT32_MAX : int(run.value);
}

// The last entry of a contact list (route entries first, then the contact),
// cut at commas outside angle brackets and quotes.
str last_contact(const str& list)
{
    int start = 0;
    bool quoted = false;
    int depth = 0;
    for (int i = 0; i < list.length(); i++) {
        const char c = list[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '<') depth++;
        if (c == '>' && depth > 0) depth--;
        if (c == ',' && depth == 0) start = i + 1;
    }
    return list.midstr(start).trim(str(" \t"));
}

bool web_client_contact(const str& contact)
{
    const from_to_spec device(last_contact(contact));
    return device.addr_spec().get_parameter(str("wrtc")) == "true";
}

void compute_bounds() REQUIRES(ctrl_run_mutex)
{
    last_lower_bound = ctrl_read_registry(setting::min_expires).to_int();
    if (last_lower_bound < 1) last_lower_bound = default_lower_bound;
    last_upper_bound = std::max(ctrl_read_registry(setting::max_expires).to_int(), last_lower_bound);
    bounds_known = true;
}

// The seconds granted for a requested expiry of the event, within the last
// computed bounds; a REGISTER's 0 is raised like any other short request. A
// subscription is never granted more than it asked for (RFC 6665 4.2.1.1:
// the notifier may shorten the interval, not lengthen it).
int bounded_expiry(const str& event, int requested) REQUIRES(ctrl_run_mutex)
{
    if (event.empty()) return std::clamp(requested, last_lower_bound, last_upper_bound);
    const int limit = event == "message-summary" || event == "as-feature-event"
                          ? last_upper_bound
                          : std::max(ctrl_read_registry(setting::sub_expires).to_int(), last_lower_bound);
    return requested > 0 ? std::min(limit, requested) : limit;
}

int granted_expiry(const str& event, int requested, const str& contact) REQUIRES(ctrl_run_mutex)
{
    if (requested == 0) return 0;
    if (web_client_contact(contact)) return web_client_seconds;
    return bounded_expiry(event, requested);
}

// How many bindings an extension may hold.
int binding_limit(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    const str own = get_extension_value(account, extensions_col::max_regs);
    if (own.is_number()) return own.to_int();
    const str domain_limit = domains.get(domain, domains_col::max_regs);
    if (domain_limit.is_number()) return domain_limit.to_int();
    return ctrl_read_registry(setting::max_regs).to_int();
}

// Subscriptions the account holds as watcher.
int subscription_count(int account) REQUIRES(ctrl_run_mutex)
{
    int count = 0;
    for (int row : registrations.select(registrations_col::fuser, str(account, 1)))
        if (!registrations.get(row, registrations_col::event).empty()) count++;
    return count;
}

// The row of the binding: by instance (unless it is another account's),
// else by Call-ID, else by account, contact and the flow it came by (the
// transport, address and port of the request), each with the event; 0 when
// none. Two devices behind two routers may write the same private contact:
// they are two bindings, as the engine keeps them.
int find_registration_row(const registration_request_input& input, const str& event, int to_account)
    REQUIRES(ctrl_run_mutex)
{
    const str to_text(to_account, 1);
    int row = 0;
    if (!input.instance.empty()) {
        row = registrations.first_where(registrations_col::instance, input.instance, registrations_col::event, event);
        if (row != 0 && registrations.get(row, registrations_col::tuser) != to_text) row = 0;
    }
    if (row == 0) row = registrations.first_where(registrations_col::callid, input.call_id, registrations_col::event, event);
    if (row == 0)
        row = registrations.find(registrations_col::tuser, to_text, registrations_col::contact, input.contact,
                                 registrations_col::adr, input.transport, registrations_col::event, event);
    return row;
}

// date runs on the monotonic clock; ad, the wall-clock copy a restart can
// read, only when registrations are to be saved, and only then is the row
// written.
void set_expiry_columns(int row, int granted) REQUIRES(ctrl_run_mutex)
{
    const int seconds = granted > 0 ? granted + binding_grace_seconds : 0;
    rtimestamp date = rtimestamp::now();
    date += rtimestamp::s2ticks(seconds);
    registrations.set(row, registrations_col::date, date.get_string(), false);
    if (ctrl_read_registry(setting::save_registration) == "true") {
        atimestamp wall = atimestamp::now();
        wall.add_seconds(seconds);
        registrations.set(row, registrations_col::ad, wall.get_string(), true);
    }
}

// One request as examined: its parties, its events and the decision.
struct examined_request {
    str name;    // the event name
    str event;   // the stored event
    party from;
    party to;
    int requested = 0;
    bool all_contacts = false;
    int row = 0;  // the existing row, 0 when none
    registration_decision decision;
};

examined_request examine(const registration_request_input& input) REQUIRES(ctrl_run_mutex)
{
    examined_request request;
    auto refuse = [&request](int code, const char* reason, int expires) {
        request.decision.code = code;
        request.decision.reason = str(reason);
        request.decision.expires = expires;
        return request;
    };
    request.name = event_name(input.event);
    request.event = input.event.to_lower();
    if (!request.name.empty() && !known_event(request.name)) return refuse(489, "Bad Event", 0);
    request.from = party_of(input.from);
    if (request.from.account == 0) {
        if (domains.size() == 1 && find_domain_exact(request.from.host) == 0)
            account_log(log_category::REGISTER, 5, 0,
                        str::sprintf("You have only one domain and the domain %s cannot be found, consider using "
                                     "\"localhost\" as the domain name",
                                     str::make_arg(request.from.host)));
        return refuse(404, "Not Found", 0);
    }
    request.to = party_of(input.to);
    if (request.to.account != 0) {
        // A park orbit's address subscribes to the account behind the code.
        const str park_prefix = domains.get(request.to.domain, domains_col::code_park);
        if (!park_prefix.empty() && request.to.user.leftstr(park_prefix.length()) == park_prefix) {
            request.to.account = find_account(request.to.domain, request.to.user.midstr(park_prefix.length()));
            if (request.to.account == 0 || request.to.domain == 0) return refuse(404, "Not Found", 0);
        }
    }
    if (!within_tenant_wall(request.from.domain, request.to.domain)) return refuse(403, "Forbidden", 0);
    if (!is_extension(request.from.account)) return refuse(404, "Registration Not Possible", 0);
    // The credentials the engine checked are the From account's: a REGISTER
    // binds contacts for that account only, never for another. Accounts
    // carry no delegation that would allow it.
    if (request.event.empty() && request.from.account != request.to.account) return refuse(403, "Forbidden", 0);
    if (watch_checked_event(request.name) && !dialog_subscribe_allowed(request.to.account, request.from.account))
        return refuse(403, "Forbidden", 0);
    request.requested = requested_expiry(input.expires, request.to.domain);
    request.decision.code = 200;
    request.decision.reason = str("Ok");
    request.decision.expires = 0;
    request.all_contacts = input.contact.trim(str(" \t")) == "*";
    if (request.all_contacts) return request;
    request.row = find_registration_row(input, request.event, request.to.account);
    if (request.requested == 0) return request;
    if (request.event.empty()) {
        const str use = get_extension_value(request.to.account, extensions_col::euse);
        if (use == "noreg" || use == "mailbox") return refuse(403, "Forbidden", request.requested);
    }
    if (request.row == 0) {
        if (request.event.empty()) {
            if (registrations.count(registrations_col::tuser, str(request.to.account, 1), registrations_col::event, str()) >=
                binding_limit(request.to.account, request.to.domain))
                return refuse(403, "Too Many Registrations", request.requested);
        } else if (subscription_count(request.from.account) >= max_subscriptions_per_account) {
            // However many keys a phone has, one watcher cannot fill the table.
            return refuse(403, "Too Many Subscriptions", request.requested);
        }
    }
    compute_bounds();
    request.decision.expires = granted_expiry(request.event, request.requested, input.contact);
    return request;
}

// Every binding of the To account for the event goes at once.
void remove_all_contacts(const examined_request& request) REQUIRES(ctrl_run_mutex)
{
    if (request.requested != 0) {
        account_log(log_category::REGISTER, 3, request.to.domain,
                    str("Registration: Cannot remove all registrations after a duration"));
        return;
    }
    if (request.event.empty())
        registration_mail(request.to.account, str("Account ") + account_from(request.to.account, str()) +
                                                  " requested clearing of registration database");
    for (int row : registrations.select(registrations_col::tuser, str(request.to.account, 1), registrations_col::event, request.event))
        delete_registration(row);
}

// The new or found row takes the request's values; returns the row, 0 when
// no row could be added.
int keep_row(const registration_request_input& input, const examined_request& request, bool& added)
    REQUIRES(ctrl_run_mutex)
{
    const bool binding = request.event.empty();
    int row = request.row;
    added = false;
    if (row == 0) {
        row = registrations.add(false);
        if (row == 0) return 0;
        added = true;
        if (binding) {
            if (registration_hooks.csta_service_changed) registration_hooks.csta_service_changed(request.to.account, true);
            if (registration_hooks.update_lastcall) registration_hooks.update_lastcall(request.to.account);
        }
        // Wall-clock, so that the bound time of a binding read back after a
        // restart is still its time since it began.
        registrations.set(row, registrations_col::start, atimestamp::now().get_string(), false);
    }
    using r = registrations_col;
    const struct {
        registrations_col column;
        str value;
    } values[] = {
        {r::domain, registration_texts.share(str(request.from.domain, 1))},
        {r::from, input.from},                     {r::to, input.to},
        {r::fuser, str(request.from.account, 1)},  {r::tuser, str(request.to.account, 1)},
        {r::event, request.event},                 {r::callid, input.call_id},   {r::instance, input.instance},
        {r::contact, input.contact},               {r::www, input.www},          {r::user_agent, input.user_agent},
        {r::adr, input.transport},
    };
    for (const auto& value : values) registrations.set(row, value.column, value.value, false);
    set_expiry_columns(row, request.decision.expires);
    // Counted once the row says whose it is and what it is: an empty new row
    // reads as a binding of no hidden domain.
    if (added) record_registration_usage(request.to.account, request.event.empty(), 1);
    if (added && binding)
        registration_mail(request.to.account,
                          str::sprintf("Account %s is registering a new contact from %s",
                                       str::make_arg(account_name(request.to.account)),
                                       str::make_arg(input.transport)));
    return row;
}

// The button lists a new binding asks for in its Supported and
// Proxy-Require tokens "buttons-<list name>".
void subscribe_button_lists(const registration_request_input& input, int account, int row) REQUIRES(ctrl_run_mutex)
{
    if (!registration_hooks.get_account_button_list) return;
    str list = input.proxy_require;
    if (!list.empty() && !input.supported.empty()) list += ",";
    list += input.supported;
    for (int n = 0;; n++) {
        const str token = list.field(n, ',').trim(line_blanks).to_lower();
        if (token.empty()) break;
        if (token.field(0, '-') != "buttons") continue;
        // The name stays with the binding: a profile set back to none
        // returns the phone to the list it asked for.
        const str name = token.field(1, '-');
        registrations.set(row, registrations_col::list_name, name, false);
        const int buttons = registration_hooks.get_account_button_list(account, name);
        // The index reads the list from the row, so the binding leaves the
        // keys of the list it showed before and joins those of the new one
        // only once the row names it.
        const auto index = registration_hooks.update_button_subscription_index;
        if (index) index(account, row, false);
        registrations.set(row, registrations_col::buttons, buttons != 0 ? str(buttons, 1) : str(), false);
        if (index) index(account, row, true);
        if (registration_hooks.send_button_list) registration_hooks.send_button_list(row);
    }
}

void first_notification(const registration_request_input& input, const examined_request& request, int row)
    REQUIRES(ctrl_run_mutex)
{
    const str& event = request.event;
    const int to = request.to.account;
    const registration_duties& hooks = registration_hooks;
    if (event.empty()) {
        subscribe_button_lists(input, request.from.account, row);
        if (hooks.account_registered) hooks.account_registered(to, row);
    } else if (event == "message-summary") {
        if (hooks.send_mwi) hooks.send_mwi(to, row);
    } else if (event == "xml-message-summary") {
        if (hooks.send_xml_mwi) hooks.send_xml_mwi(to, row);
    } else if (event == "dialog") {
        if (hooks.notify_watchers) hooks.notify_watchers(to, row);
    } else if (event == "presence") {
        if (list_contains_token(input.supported, str("eventlist"))) {
            if (hooks.send_presence_list) hooks.send_presence_list(request.from.account, row);
        } else if (hooks.notify_new_subscriber) {
            hooks.notify_new_subscriber(to, row);
        }
    } else if (event == "as-feature-event") {
        if (hooks.send_feature_event) hooks.send_feature_event(to, true, true, true, true, row);
    }
}

}  // namespace

void get_register_policy(const get_register_policy_input& input)
{
    ctrl_run_mutex.must_own();
    const party from = party_of(input.from);
    const party to = party_of(input.to);
    str trusted, realm, user, password;
    if (from.account != 0 && to.account != 0 && account_domain(from.account) == account_domain(to.account) &&
        is_extension(from.account)) {
        trusted = get_extension_value(from.account, extensions_col::auth_adr);
        realm = from.host;
        user = from.user;
        password = extension_sip_password(from.account);
    }
    send_set_register_policy(to.account != 0, to.domain, input, trusted, realm, user, password);
}

registration_decision decide_registration(const registration_request_input& input)
{
    ctrl_run_mutex.must_own();
    return examine(input).decision;
}

void registration_request(const registration_request_input& input)
{
    ctrl_run_mutex.must_own();
    const examined_request request = examine(input);
    const registration_decision& decision = request.decision;
    if (log_enabled(log_category::REGISTER, 7))
        log_add_message(log_category::REGISTER, 7, 0,
                        str::sprintf("Registration %s (CSeq %u) to %s: %d %s, %d seconds", str::make_arg(input.call_id),
                                     str::make_arg(input.cseq), str::make_arg(input.to), str::make_arg(decision.code),
                                     str::make_arg(decision.reason), str::make_arg(decision.expires)),
                        empty_str);
    if (decision.code >= 300) {
        send_register_response(input, input.cseq, decision.code, decision.reason, decision.expires);
        return;
    }
    int row = request.row;
    bool added = false;
    if (request.all_contacts) {
        remove_all_contacts(request);
        row = 0;
    } else if (request.requested == 0) {
        if (row != 0) {
            delete_registration(row);
            row = 0;
            if (registration_hooks.csta_service_changed) registration_hooks.csta_service_changed(request.to.account, false);
            if (request.event.empty())
                registration_mail(request.to.account, str("Account ") + account_from(request.to.account, str()) +
                                                          " is removing a registration");
        }
    } else {
        // A binding is soft state: the phone repeats its REGISTER within its
        // expiry. Its row (every column lazy) goes to the disk with the
        // timed round, and the 200 does not wait for it.
        row = keep_row(input, request, added);
    }
    send_register_response(input, input.cseq, 200, decision.reason, decision.expires);
    if (request.event == "as-feature-event" && !input.body.empty() && registration_hooks.feature_event_input)
        registration_hooks.feature_event_input(request.from.account, row, input.body);
    if (added) first_notification(input, request, row);
}

void registration_request_update(const str& call_id, uint32_t cseq, const str& expires, const str& body)
{
    ctrl_run_mutex.must_own();
    const int row = registrations.first_where(registrations_col::callid, call_id);
    if (row == 0) return;
    const str event = registrations.get(row, registrations_col::event);
    if (!bounds_known) compute_bounds();
    // A browser's binding keeps the day it was granted: its refreshes ask
    // for the ordinary expiry.
    const int granted = web_client_contact(registrations.get(row, registrations_col::contact))
                            ? web_client_seconds
                            : bounded_expiry(event, expires.to_int());
    set_expiry_columns(row, granted);
    const int watcher = registrations.get(row, registrations_col::fuser).to_int();
    if (registration_hooks.update_lastcall) registration_hooks.update_lastcall(watcher);
    if (log_enabled(log_category::REGISTER, 7))
        log_add_message(log_category::REGISTER, 7, 0,
                        str::sprintf("Registration %s (CSeq %u) refreshed: %d seconds", str::make_arg(call_id),
                                     str::make_arg(cseq), str::make_arg(granted)),
                        empty_str);
    if (!body.empty() && event == "as-feature-event" && registration_hooks.feature_event_input)
        registration_hooks.feature_event_input(watcher, row, body);
}

void registration_expired(const str& call_id)
{
    ctrl_run_mutex.must_own();
    const int row = registrations.first_where(registrations_col::callid, call_id);
    if (row == 0) return;
    if (registrations.get(row, registrations_col::event).empty()) {
        const int account = registrations.get(row, registrations_col::tuser).to_int();
        registration_mail(account,
                          str::sprintf("Registration for account %s expired, removing contact %s for user-agent %s",
                                       str::make_arg(account_name(account)),
                                       str::make_arg(registrations.get(row, registrations_col::adr)),
                                       str::make_arg(registrations.get(row, registrations_col::user_agent))));
        if (registration_hooks.update_lastcall) registration_hooks.update_lastcall(account);
    }
    delete_registration(row);
    if (log_enabled(log_category::REGISTER, 7))
        log_add_message(log_category::REGISTER, 7, 0, str::sprintf("Registration %s ended", str::make_arg(call_id)),
                        empty_str);
}

void registration_mail(int account, const str& text)
{
    const str level = get_extension_value(account, extensions_col::log_register);
    if (level.is_number()) account_log(log_category::REGISTER, level.to_int(), account_domain(account), text);
    if ((level == "email_admin" || level == "email_both") && registration_hooks.notify_admins)
        registration_hooks.notify_admins(
            account_domain(account), setting::email_regstatus,
            str::sprintf("Registration status changed for %s", str::make_arg(account_address(account))), text, str());
    if (registration_hooks.send_extension_status)
        registration_hooks.send_extension_status(account, level == "email_user" || level == "email_both");
}

account_requester registration_session(int row)
{
    account_requester session;
    session.variables[str("ipadr")] = registrations.get(row, registrations_col::adr);
    return session;
}

bool registration_valid(int row, const rtimestamp& now)
{
    const str date = registrations.get(row, registrations_col::date);
    if (date.empty()) return true;
    if (rtimestamp(date).seconds_since(now) >= 0) return true;
    delete_registration(row);
    return false;
}

std::set<int> account_registrations(int account, const str& event)
{
    const rtimestamp now = rtimestamp::now();
    const str account_text(account, 1);
    std::set<int> rows = registrations.select(registrations_col::tuser, account_text, registrations_col::event, event);
    for (int index : regidx.select(regidx_col::user, account_text, regidx_col::event, event))
        rows.insert(regidx.get(index, regidx_col::reg).to_int());
    std::set<int> current;
    for (int row : rows)
        if (registration_valid(row, now)) current.insert(row);
    return current;
}

int domain_registration_count(int domain)
{
    int count = 0;
    for (int account : select_accounts(users_col::domain, str(domain, 1), users_col::type, str("extensions")))
        count += int(account_registrations(account, str()).size());
    return count;
}

void clear_account_registrations(int account)
{
    delete_registrations_where(registrations_col::tuser, str(account, 1));
}

bool dialog_subscribe_allowed(int watched, int watcher)
{
    const str patterns = users.get(watched, users_col::dialog_subscribe);
    if (patterns.empty() || watcher == watched) return true;
    const str name = account_name(watcher);
    const str blanks(" \t");
    for (int n = 0;; n++) {
        const str pattern = patterns.word(n, blanks);
        if (pattern.empty()) return false;
        if (match_pattern(name, pattern)) return true;
    }
}

bool list_contains_token(const str& list, const str& token)
{
    const str blanks(" \t\r\n");
    for (int n = 0;; n++) {
        str field = list.field(n, ',');
        if (field.empty()) return false;
        const int semicolon = field.find(";");
        if (semicolon >= 0) field = field.leftstr(semicolon);
        if (field.trim(blanks).to_lower() == token) return true;
    }
}

void push_registration_password(int account)
{
    ctrl_run_mutex.must_own();
    const str password = get_extension_value(account, extensions_col::password);
    const rtimestamp now = rtimestamp::now();
    for (int row : registrations.select(registrations_col::tuser, str(account, 1)))
        if (registration_valid(row, now)) send_set_password(registrations.get(row, registrations_col::callid), password);
}

void send_check_sync(int account, bool reboot)
{
    ctrl_run_mutex.must_own();
    if (!registration_hooks.send_event_notify) return;
    const str& event = reboot ? s_check_sync_reboot_true : s_check_sync_reboot_false;
    for (int row : registrations.select(registrations_col::tuser, str(account, 1), registrations_col::event, str()))
        registration_hooks.send_event_notify(account, row, event, str(), str());
}

bool registration_account_password(const str& user, const str& domain_text, str& password)
{
    ctrl_run_mutex.must_own();
    const int domain = find_domain(domain_text.to_lower());
    if (domain == 0) return false;
    const int account = find_account(domain, user);
    if (account == 0) return false;
    password = extension_sip_password(account);
    return true;
}

void register_registration_link()
{
    install_boundary(registration_link_hooks, {
        .get_register_policy = get_register_policy,
        .registration_request = registration_request,
        .registration_request_update = registration_request_update,
        .registration_expired = registration_expired,
        .account_password = registration_account_password,
    });
}
