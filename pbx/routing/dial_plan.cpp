// Dial plan notation, the variables of an entry and the evaluation of a plan.
#include "pbx/routing/dial_plan.h"

#include <iterator>
#include <map>

#include "db/co_line_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/accounts/domain_rows.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/co_lines.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "sip/message/sip_uri.h"

namespace {

// A run of "x" stands for that many digits.
str digit_run(int count)
{
    return count == 1 ? str("[0-9]") : str::sprintf("[0-9]{%d}", str::make_arg(count));
}

// One "|" field of the notation; false when the field holds a character
// outside it, so that the whole pattern is an expression of its own.
bool translate_field(const str& field, str& out)
{
    for (int at = 0; at < field.length();) {
        const char c = field[at];
        if (c == 'x' || c == 'X') {
            int run = 0;
            while (at < field.length() && (field[at] == 'x' || field[at] == 'X')) {
                run++;
                at++;
            }
            out += digit_run(run);
        } else if (c >= '0' && c <= '9') {
            out += c;
            at++;
        } else if (c == '[') {
            const int close = field.midstr(at).find(str_view("]"));
            if (close < 0) return true;  // the rest of the field is dropped
            out += field.midstr(at, close + 1);
            at += close + 1;
        } else {
            return false;
        }
    }
    return true;
}

// The translated rule of an entry, kept until the entry's texts change:
// translating a plan's patterns once instead of on every call.
struct translated_entry {
    str pattern;
    str replacement;
    bool translate_replacement = false;
    str rule;
};
std::map<int, translated_entry> translated_entries GUARDED_BY(ctrl_run_mutex);

const str& entry_rule(int entry, const str& pattern, const str& replacement, bool translate_replacement)
    REQUIRES(ctrl_run_mutex)
{
    // Rows deleted since are dropped once they could outnumber the live
    // ones, so the kept rules stay bounded by the table.
    if (translated_entries.size() > static_cast<size_t>(2 * dial_plan_entry.size() + 64)) {
        for (auto at = translated_entries.begin(); at != translated_entries.end();)
            at = dial_plan_entry.exists(at->first) ? std::next(at) : translated_entries.erase(at);
    }
    translated_entry& kept = translated_entries[entry];
    if (!kept.rule.empty() && kept.pattern == pattern && kept.replacement == replacement &&
        kept.translate_replacement == translate_replacement)
        return kept.rule;
    const str target = translate_replacement ? dial_replacement_to_uri(replacement) : replacement;
    kept.pattern = pattern;
    kept.replacement = replacement;
    kept.translate_replacement = translate_replacement;
    kept.rule = str::sprintf("!%s!%s!i", str::make_arg(dial_pattern_to_regex(pattern)),
                             str::make_arg(target.empty() ? str("*") : target));
    return kept.rule;
}

str plan_name(int plan) REQUIRES(ctrl_run_mutex)
{
    return dial_plan.get(plan, dial_plan_col::name);
}

// The name of the line that a trunk entry would use: the given line, else
// the one an allocation would pick. Only looking: the line is taken (and
// the busy notice sent) by the placement of a call on a matching entry.
str coline_name(int trunk, int account, int line) REQUIRES(ctrl_run_mutex)
{
    int picked = line;
    if (picked == 0 && !allocate_coline(trunk, str("i"), account, str(), str(), picked, false)) return str();
    return picked == 0 ? str() : account_name(coline_account(picked));
}

bool trunk_usable(int trunk, int line, int domain) REQUIRES(ctrl_run_mutex)
{
    const str name = trunks.get(trunk, trunks_col::name);
    if (trunks.get(trunk, trunks_col::dis) == "true") {
        call_log(log_category::TRUNK, 6, domain,
                 str::sprintf("The trunk %s is disabled. Skipping it...", str::make_arg(name)));
        return false;
    }
    if (trunks.get(trunk, trunks_col::type) == "register" && trunks.get(trunk, trunks_col::status).to_int() != 200) {
        call_log(log_category::TRUNK, 6, domain,
                 str::sprintf("The registration type trunk %s is not registered. Skipping it...",
                              str::make_arg(name)));
        return false;
    }
    if (line != 0 && !coline_free_on_trunk(trunk, line)) {
        call_log(log_category::APP, 7, domain,
                 str::sprintf("Skipping pattern match because CO-line is not available for trunk %s",
                              str::make_arg(name)));
        return false;
    }
    return true;
}

// A loopback result names an account of any domain: its global number first
// among all names, else its user part in the domain its host names.
int loopback_account(int domain, const str& result, str& global) REQUIRES(ctrl_run_mutex)
{
    const sip_uri uri(result);
    global = to_global_format(domain, uri.get_user());
    const int alias = user_alias.first_where(user_alias_col::name, global);
    int account = alias != 0 ? user_alias.get(alias, user_alias_col::user).to_int() : 0;
    if (account == 0) {
        const int host_domain = find_domain(uri.get_host());
        if (host_domain != 0) account = find_account_index(host_domain, uri.get_user(), true).account_id;
    }
    if (account == 0 || users.get(account, users_col::disabled) == "true") return 0;
    return account;
}

}  // namespace

bool is_digit_string(const str& text)
{
    for (int i = 0; i < text.length(); i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

str dial_pattern_to_regex(const str& pattern)
{
    if (pattern == "*") return str("^(\\+?[0-9]*)@.*");
    const bool starred = pattern.rightstr(1) == "*";
    const str head = starred ? pattern.leftstr(pattern.length() - 1) : pattern;
    if (pattern.leftstr(1) == "+") {
        if (starred && is_digit_string(head.midstr(1)))
            return str::sprintf("^\\%s([0-9]*)@.*", str::make_arg(head));
        if (is_digit_string(pattern.midstr(1))) return str::sprintf("^(\\%s)@.*", str::make_arg(pattern));
    } else {
        if (starred && is_digit_string(head)) return str::sprintf("^%s([0-9]*)@.*", str::make_arg(head));
        if (is_digit_string(pattern)) return str::sprintf("^(%s)@.*", str::make_arg(pattern));
    }
    str joined;
    bool any = false;
    for (int n = 0;; n++) {
        const str field = pattern.field(n, '|');
        if (field.empty()) break;
        str translated;
        if (!translate_field(field, translated)) return pattern;
        if (any) joined += '|';
        joined += translated;
        any = true;
    }
    if (!any) return pattern;
    return str::sprintf("^(%s)@.*", str::make_arg(joined));
}

str dial_replacement_to_uri(const str& replacement)
{
    if (replacement.empty()) return str("sip:\\1@\\r;user=phone");
    const bool starred = replacement.rightstr(1) == "*";
    const str head = starred ? replacement.leftstr(replacement.length() - 1) : replacement;
    if (replacement.leftstr(1) == "+") {
        // The backslash makes the rule engine copy the "+".
        if (starred && is_digit_string(head.midstr(1)))
            return str::sprintf("sip:\\%s\\1@\\r;user=phone", str::make_arg(head));
        if (is_digit_string(replacement.midstr(1)))
            return str::sprintf("sip:\\%s@\\r;user=phone", str::make_arg(replacement));
        return replacement;
    }
    if (starred && is_digit_string(head)) return str::sprintf("sip:%s\\1@\\r;user=phone", str::make_arg(head));
    if (is_digit_string(replacement)) return str::sprintf("sip:%s@\\r;user=phone", str::make_arg(replacement));
    return replacement;
}

regex_variables dial_plan_variables(int trunk, int account)
{
    regex_variables variables;
    if (trunk != 0) {
        const str registrar = trunks.get(trunk, trunks_col::reg_registrar);
        variables['r'] = registrar.empty() ? trunks.get(trunk, trunks_col::outbound_proxy) : registrar;
    } else {
        variables['r'] = str();
    }
    variables['a'] = trunk_ani(account, trunk, false);
    variables['c'] = str();
    variables['x'] = users.get(account, users_col::param1);
    variables['y'] = users.get(account, users_col::param2);
    variables['z'] = users.get(account, users_col::param3);
    return variables;
}

bool coline_free_on_trunk(int trunk, int line)
{
    return co_line_at(line).trunk().to_int() == trunk && co_line_at(line).leg().empty();
}

str dial_plan_entry_cmc(int account, const str& number, int line)
{
    const int domain = account_domain(account);
    const int plan = account_dial_plan(account);
    // A plan or an entry that would not carry the call asks nothing of the
    // caller either.
    if (!dial_plan_serves_domain(plan, domain)) return str();
    // Equal preferences keep ascending row order.
    std::multimap<int, int> ordered;
    for (int entry : dial_plan_entry.select(dial_plan_entry_col::id, str(plan, 1))) {
        if (dial_plan_entry.get(entry, dial_plan_entry_col::dis) == "true") continue;
        ordered.emplace(dial_plan_entry.get(entry, dial_plan_entry_col::preference).to_int(), entry);
    }
    const int line_trunk = line != 0 ? co_line_at(line).trunk().to_int() : 0;
    const str subject = to_local_format(domain, number) + "@" + domain_name(domain);
    for (const auto& [entry_preference, entry] : ordered) {
        const str target = dial_plan_entry.get(entry, dial_plan_entry_col::trunk);
        if (line != 0 && target.to_int() != 0 && target.to_int() != line_trunk) continue;
        if (trunks.exists(target.to_int()) && !trunk_serves_domain(target.to_int(), domain)) continue;
        const int flag = dial_plan_entry.get(entry, dial_plan_entry_col::sf).to_int();
        if (flag != 0 && routing_hooks.srvflag_state && routing_hooks.srvflag_state(flag) == "true") continue;
        const bool translated = target.is_number() || target == "*";
        const str& rule = entry_rule(entry, dial_plan_entry.get(entry, dial_plan_entry_col::pattern),
                                     dial_plan_entry.get(entry, dial_plan_entry_col::replacement), translated);
        if (!regex_substitute(subject, rule).empty()) return dial_plan_entry.get(entry, dial_plan_entry_col::cmc);
    }
    return str();
}

int evaluate_dial_plan(int plan, int domain, int account, const str& number, int line, int& trunk, str& uri,
                       int& preference, int start_preference, bool& loopback)
{
    trunk = 0;
    preference = start_preference;
    loopback = false;
    if (plan <= 0 || !dial_plan.exists(plan)) {
        call_log(log_category::APP, 5, domain,
                 account != 0 ? str::sprintf("No dial plan for user %s available", str::make_arg(account_name(account)))
                              : str("No dial plan available"));
        return dial_plan_no_match;
    }
    const str name = plan_name(plan);
    if (!dial_plan_serves_domain(plan, domain)) {
        call_log(log_category::APP, 2, domain,
                 str::sprintf("Dialplan \"%s\" belongs to another domain and is not shared: not routing the call "
                              "of domain %s by it",
                              str::make_arg(name), str::make_arg(domain_name(domain))));
        return dial_plan_no_match;
    }
    // Equal preferences keep ascending row order.
    std::multimap<int, int> ordered;
    for (int entry : dial_plan_entry.select(dial_plan_entry_col::id, str(plan, 1))) {
        if (dial_plan_entry.get(entry, dial_plan_entry_col::dis) == "true") continue;
        ordered.emplace(dial_plan_entry.get(entry, dial_plan_entry_col::preference).to_int(), entry);
    }
    const str subject = number + "@" + domain_name(domain);
    for (const auto& [entry_preference, entry] : ordered) {
        if (entry_preference <= start_preference) continue;
        const int flag = dial_plan_entry.get(entry, dial_plan_entry_col::sf).to_int();
        if (flag != 0 && routing_hooks.srvflag_state && routing_hooks.srvflag_state(flag) == "true") continue;
        const str target = dial_plan_entry.get(entry, dial_plan_entry_col::trunk);
        const bool translated = target.is_number() || target == "*";
        const str& rule = entry_rule(entry, dial_plan_entry.get(entry, dial_plan_entry_col::pattern),
                                     dial_plan_entry.get(entry, dial_plan_entry_col::replacement), translated);
        call_log(log_category::APP, 9, domain,
                 str::sprintf("Dialplan: Evaluating %s against %s", str::make_arg(rule), str::make_arg(subject)));
        trunk = target.to_int();
        if (target == "-") {
            if (regex_substitute_vars(subject, rule, dial_plan_variables(0, account)).empty()) continue;
            call_log(log_category::APP, 5, domain,
                     str::sprintf("Dialplan %s: %s is not allowed", str::make_arg(name), str::make_arg(subject)));
            trunk = 0;
            return dial_plan_forbidden;
        }
        if (target == "+") {
            const str result = regex_substitute_vars(subject, rule, dial_plan_variables(0, account));
            if (result.empty()) continue;
            call_log(log_category::APP, 5, domain,
                     str::sprintf("Dialplan \"%s\": %s goes to extension", str::make_arg(name), str::make_arg(result)));
            if (find_account(domain, result) != 0) {
                uri = result;
                return dial_plan_account;
            }
            call_log(log_category::APP, 5, domain,
                     str::sprintf("Dialplan \"%s\": %s is not a known user in domain %s", str::make_arg(name),
                                  str::make_arg(result), str::make_arg(domain_name(domain))));
            continue;
        }
        if (target == "*") {
            regex_variables variables = dial_plan_variables(0, account);
            variables['r'] = str("localhost");
            variables['a'] = str();
            const str result = regex_substitute_vars(subject, rule, variables);
            if (result.empty()) continue;
            str global;
            const int reached = loopback_account(domain, result, global);
            if (reached == 0) {
                call_log(log_category::APP, 8, domain,
                         str::sprintf("Dialplan \"%s\": %s not found in the local system for the Try Loopback",
                                      str::make_arg(name), str::make_arg(subject)));
                continue;
            }
            uri = str::sprintf("sip:%s@%s;user=phone", str::make_arg(global),
                               str::make_arg(domain_name(account_domain(reached))));
            preference = entry_preference;
            loopback = true;
            call_log(log_category::APP, 5, domain,
                     str::sprintf("Dialplan \"%s\": Match %s to %s on Try Loopback trunk", str::make_arg(name),
                                  str::make_arg(subject), str::make_arg(uri)));
            return dial_plan_route;
        }
        if (trunk == 0) continue;
        if (trunks.exists(trunk) && !trunk_serves_domain(trunk, domain)) {
            call_log(log_category::TRUNK, 2, domain,
                     str::sprintf("Dialplan \"%s\": the trunk %s is neither of domain %s nor shared. Skipping it...",
                                  str::make_arg(name), str::make_arg(trunks.get(trunk, trunks_col::name)),
                                  str::make_arg(domain_name(domain))));
            continue;
        }
        if (!trunk_usable(trunk, line, domain)) continue;
        regex_variables variables = dial_plan_variables(trunk, account);
        variables['c'] = coline_name(trunk, account, line);
        const str result = regex_substitute_vars(subject, rule, variables);
        if (result.empty()) continue;
        uri = result;
        preference = entry_preference;
        call_log(log_category::APP, 5, domain,
                 str::sprintf("Dialplan \"%s\": Match %s to %s on trunk %s", str::make_arg(name),
                              str::make_arg(subject), str::make_arg(uri),
                              str::make_arg(trunks.get(trunk, trunks_col::name))));
        return dial_plan_route;
    }
    return dial_plan_no_match;
}
