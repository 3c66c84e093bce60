// The control half's registrar: policy answers, decisions on reported
// requests and the rows of "registrations".
#include "pbx/accounts/registrations.h"

#include <algorithm>

#include "core/string/decimal.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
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

// The bounds the last decision computed; a refresh is held to them.
int last_lower_bound = default_lower_bound;
int last_upper_bound = 360;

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

str event_package(const str& event)
{
    const int semicolon = event.find(";");
    return (semicolon >= 0 ? event.leftstr(semicolon) : event).trim(str(" \t")).to_lower();
}

bool known_event(const str& event)
{
    for (const char* name :
         {"message-summary", "xml-message-summary", "dialog", "as-feature-event", "presence", "presence.winfo"})
        if (event == name) return true;
    return false;
}

// The requested expiry; a text that is not a whole number is logged and
// read for its leading digits.
int requested_expiry(const str& text)
{
    const str trimmed = text.trim(str(" \t"));
    const decimal_run run = read_decimal(trimmed.peek_bytes(), trimmed.length(), uint64_t(INT32_MAX));
    if (trimmed.empty() || run.digits != trimmed.length()) {
        if (log_enabled(log_category::REGISTER, 3))
            log_add_message(log_category::REGISTER, 3, 0,
                            str::sprintf("Registration: Cannot handle expiration %s", str::make_arg(text)), empty_str);
    }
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

void compute_bounds() REQUIRES(ctrl_run_mutex)
{
    last_lower_bound = ctrl_read_registry(registration_setting::min_expires).to_int();
    if (last_lower_bound < 1) last_lower_bound = default_lower_bound;
    last_upper_bound = std::max(ctrl_read_registry(registration_setting::max_expires).to_int(), last_lower_bound);
}

// The expiry granted for a requested one of the event, within the last
// computed bounds.
int granted_expiry(const str& event, int requested, const str& contact) REQUIRES(ctrl_run_mutex)
{
    if (requested == 0) return 0;
    int granted;
    if (event.empty()) {
        granted = std::clamp(requested, last_lower_bound, last_upper_bound);
    } else if (event == "message-summary" || event == "as-feature-event") {
        granted = std::min(std::max(requested, 5 * last_lower_bound), last_upper_bound);
    } else {
        granted = std::max(ctrl_read_registry(registration_setting::sub_expires).to_int(), last_lower_bound);
    }
    const from_to_spec device(last_contact(contact));
    if (device.addr_spec().get_parameter(str("wrtc")) == "true") granted = web_client_seconds;
    return granted;
}

// How many bindings an extension may hold.
int binding_limit(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    const str own = get_extension_value(account, str("max_regs"));
    if (own.is_number()) return own.to_int();
    const str domain_limit = domains.get(domain, str("max_regs"));
    if (domain_limit.is_number()) return domain_limit.to_int();
    return ctrl_read_registry(registration_setting::max_regs).to_int();
}

// The row of the binding: by instance, else by Call-ID, else by account and
// contact, each with the event; 0 when none.
int find_registration_row(const registration_request_input& input, const str& event, int to_account)
    REQUIRES(ctrl_run_mutex)
{
    const str event_column("event");
    int row = 0;
    if (!input.instance.empty()) row = registrations.first_where(str("instance"), input.instance, event_column, event);
    if (row == 0) row = registrations.first_where(str("callid"), input.call_id, event_column, event);
    if (row == 0)
        row = registrations.first_where(str("tuser"), str(to_account, 1), str("contact"), input.contact, event_column,
                                        event);
    return row;
}

void remove_registration(int row) REQUIRES(ctrl_run_mutex)
{
    if (account_hooks.registration_deleted) account_hooks.registration_deleted(row);
    registrations.remove(row);
}

// date runs on the monotonic clock; ad, the wall-clock copy a restart can
// read, only when registrations are to be saved.
void set_expiry_columns(int row, int granted) REQUIRES(ctrl_run_mutex)
{
    const int seconds = granted > 0 ? granted + binding_grace_seconds : 0;
    rtimestamp date = rtimestamp::now();
    date += rtimestamp::s2ticks(seconds);
    registrations.set(row, str("date"), date.get_string(), false);
    if (ctrl_read_registry(registration_setting::save_registration) == "true") {
        atimestamp wall = atimestamp::now();
        wall.add_seconds(seconds);
        registrations.set(row, str("ad"), wall.get_string(), false);
    }
}

void keep_row(const registration_request_input& input, const str& event, const party& from, const party& to,
              int granted) REQUIRES(ctrl_run_mutex)
{
    if (input.contact.trim(str(" \t")) == "*") {
        if (granted != 0) {
            if (log_enabled(log_category::REGISTER, 3))
                log_add_message(log_category::REGISTER, 3, 0,
                                str("Registration: Cannot remove all registrations after a duration"), empty_str);
            return;
        }
        for (int row : registrations.select(str("tuser"), str(to.account, 1), str("event"), event))
            remove_registration(row);
        return;
    }
    int row = find_registration_row(input, event, to.account);
    if (granted == 0) {
        if (row != 0) remove_registration(row);
        return;
    }
    if (row == 0) {
        row = registrations.add(false);
        if (row == 0) return;
        registrations.set(row, str("start"), atimestamp::now().get_string(), false);
    }
    const struct {
        const char* column;
        str value;
    } values[] = {
        {"domain", str(to.domain, 1)},   {"from", input.from},         {"to", input.to},
        {"fuser", str(from.account, 1)}, {"tuser", str(to.account, 1)}, {"event", event},
        {"callid", input.call_id},       {"instance", input.instance}, {"contact", input.contact},
        {"www", input.www},              {"user_agent", input.user_agent}, {"adr", input.transport},
    };
    for (const auto& value : values) registrations.set(row, str(value.column), value.value, false);
    set_expiry_columns(row, granted);
    registrations.write_row(row, true);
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
        trusted = get_extension_value(from.account, str("auth_adr"));
        realm = from.host;
        user = from.user;
        password = get_extension_value(from.account, str("password"));
    }
    send_set_register_policy(to.account != 0, to.domain, input, trusted, realm, user, password);
}

registration_decision decide_registration(const registration_request_input& input)
{
    ctrl_run_mutex.must_own();
    const str event = event_package(input.event);
    const int requested = requested_expiry(input.expires);
    compute_bounds();
    auto refuse = [](int code, const char* reason, int expires) {
        registration_decision decision;
        decision.code = code;
        decision.reason = str(reason);
        decision.expires = expires;
        return decision;
    };
    if (!event.empty() && !known_event(event)) return refuse(489, "Bad Event", 0);
    const party from = party_of(input.from);
    const party to = party_of(input.to);
    if (from.account == 0) {
        if (domains.size() == 1 && find_domain_exact(from.host) == 0 &&
            log_enabled(log_category::REGISTER, 5)) {
            log_add_message(log_category::REGISTER, 5, 0,
                            str::sprintf("You have only one domain and the domain %s cannot be found, consider using "
                                         "\"localhost\" as the domain name",
                                         str::make_arg(from.host)),
                            empty_str);
        }
        return refuse(404, "Not Found", 0);
    }
    const str park_prefix = to.domain != 0 ? domains.get(to.domain, str("code_park")) : str();
    if (!park_prefix.empty() && to.user.leftstr(park_prefix.length()) == park_prefix &&
        find_account(to.domain, to.user.midstr(park_prefix.length())) == 0)
        return refuse(404, "Not Found", 0);
    // The engine asks only for an account it was told exists; one gone since
    // has nothing to bind to.
    if (to.account == 0) return refuse(404, "Not Found", 0);
    if (account_domain(from.account) != account_domain(to.account)) return refuse(403, "Forbidden", 0);
    if (!is_extension(from.account)) return refuse(404, "Registration Not Possible", 0);
    // The credentials the engine checked are the From account's: a REGISTER
    // binds contacts for that account only, never for another (no
    // third-party registration). Watching another account's dialogs needs a
    // permission this registrar does not keep yet, so it is refused too.
    if ((event.empty() || event == "dialog") && from.account != to.account) return refuse(403, "Forbidden", 0);
    if (requested != 0 && event.empty()) {
        const str use = get_extension_value(to.account, str("euse"));
        if (use == "noreg" || use == "mailbox") return refuse(403, "Forbidden", requested);
        if (find_registration_row(input, event, to.account) == 0 &&
            registrations.count(str("tuser"), str(to.account, 1), str("event"), event) >=
                binding_limit(to.account, to.domain))
            return refuse(403, "Too Many Registrations", requested);
    }
    registration_decision granted;
    granted.code = 200;
    granted.reason = str("Ok");
    granted.expires = granted_expiry(event, requested, input.contact);
    return granted;
}

void registration_request(const registration_request_input& input)
{
    ctrl_run_mutex.must_own();
    const registration_decision decision = decide_registration(input);
    send_register_response(input, input.cseq, decision.code, decision.reason, decision.expires);
    if (log_enabled(log_category::REGISTER, 7))
        log_add_message(log_category::REGISTER, 7, 0,
                        str::sprintf("Registration %s (CSeq %u) to %s: %d %s, %d seconds", str::make_arg(input.call_id),
                                     str::make_arg(input.cseq), str::make_arg(input.to), str::make_arg(decision.code),
                                     str::make_arg(decision.reason), str::make_arg(decision.expires)),
                        empty_str);
    if (decision.code >= 300) return;
    keep_row(input, event_package(input.event), party_of(input.from), party_of(input.to), decision.expires);
}

void registration_request_update(const str& call_id, uint32_t cseq, const str& expires, const str&)
{
    ctrl_run_mutex.must_own();
    const int row = registrations.find(str("callid"), call_id);
    if (row == 0) return;
    const str event = registrations.get(row, str("event"));
    const int granted =
        granted_expiry(event, requested_expiry(expires), registrations.get(row, str("contact")));
    set_expiry_columns(row, granted);
    registrations.write_row(row, true);
    if (log_enabled(log_category::REGISTER, 7))
        log_add_message(log_category::REGISTER, 7, 0,
                        str::sprintf("Registration %s (CSeq %u) refreshed: %d seconds", str::make_arg(call_id),
                                     str::make_arg(cseq), str::make_arg(granted)),
                        empty_str);
}

void registration_expired(const str& call_id)
{
    ctrl_run_mutex.must_own();
    const int row = registrations.find(str("callid"), call_id);
    if (row == 0) return;
    remove_registration(row);
    if (log_enabled(log_category::REGISTER, 7))
        log_add_message(log_category::REGISTER, 7, 0, str::sprintf("Registration %s ended", str::make_arg(call_id)),
                        empty_str);
}

void push_registration_password(int account)
{
    ctrl_run_mutex.must_own();
    const str password = get_extension_value(account, str("password"));
    const rtimestamp now = rtimestamp::now();
    for (int row : registrations.select(str("tuser"), str(account, 1))) {
        if (rtimestamp(registrations.get(row, str("date"))) < now) continue;
        send_set_password(registrations.get(row, str("callid")), password);
    }
}

bool registration_account_password(const str& user, const str& domain_text, str& password)
{
    ctrl_run_mutex.must_own();
    const int domain = find_domain(domain_text.to_lower());
    if (domain == 0) return false;
    const int account = find_account(domain, user);
    if (account == 0) return false;
    password = get_extension_value(account, str("password"));
    return true;
}
