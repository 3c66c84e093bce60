// Inbound number rules of trunks.
#include "pbx/routing/trunk_number_rules.h"

#include "core/pattern/regex.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/caller_identity.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

namespace {

// The request URI's user part, in the number forms of the trunk.
const char* const default_rule = "!(.*)!\\1!u!";

struct rule_flags {
    bool to = false;
    bool from = false;
    bool name = false;
    bool host = false;
    bool count = false;
};

rule_flags read_flags(const str& text)
{
    rule_flags flags;
    for (int i = 0; i < text.length(); i++) {
        switch (text[i] | 0x20) {
            case 't': flags.to = true; break;
            case 'f': flags.from = true; break;
            case 'n': flags.name = true; break;
            case 'd': flags.host = true; break;
            case 'c': flags.count = true; break;
            default: break;
        }
    }
    return flags;
}

str party_part(const str& party, const rule_flags& flags)
{
    const from_to_spec spec(party);
    if (flags.name) return spec.display_name();
    if (flags.host) return spec.addr_spec().get_host();
    return spec.addr_spec().get_user();
}

int trunk_leg_count(int trunk) REQUIRES(ctrl_run_mutex)
{
    return static_cast<int>(legs_select(leg_column::trunk, str(trunk, 1)).size());
}

// The account a rule's result names: by EPID, in the trunk's domain, then
// (for a trunk shared by all domains) as a global number anywhere.
account_index find_rule_account(int trunk, int domain, const str& number, const str& result)
    REQUIRES(ctrl_run_mutex)
{
    account_index found;
    if (trunks.get(trunk, trunks_col::use_epid) == "true") {
        call_log(log_category::TRUNK, 8, domain, str::sprintf("Looking for EPID %s", str::make_arg(number)));
        const int account = users.first_where(users_col::epid, number);
        if (account != 0) {
            found.account_id = account;
            found.alias_id = users.get(account, users_col::alias).to_int();
        }
    }
    if (found.account_id == 0) found = find_account_index(domain, result, false);
    if (found.account_id == 0 && trunks.get(trunk, trunks_col::global) == "true")
        found = find_account_index(to_global_format(domain, result), false);
    return found;
}

}  // namespace

void match_number_ere(int trunk, const str& uri, const str& to, const str& from, int& domain, account_index& account,
                      str& destination)
{
    domain = 0;
    account = account_index{};
    destination = str();
    const int trunk_domain = trunks.get(trunk, trunks_col::domain).to_int();
    str rules = trunks.get(trunk, trunks_col::dial_extension);
    if (rules.word(0, str(" \r\n")).empty()) rules = str(default_rule);
    for (int n = 0;; n++) {
        const str item = rules.word(n, str(" \r\n"));
        if (item.empty()) break;
        const char delimiter = item[0];
        const str expression = item.field(0, delimiter);
        const str replacement = item.field(1, delimiter);
        const str fallback = item.field(3, delimiter);
        const bool plain = is_valid_username(item) || item.length() < 4 || expression.empty() || replacement.empty();
        const rule_flags flags = read_flags(plain ? str() : item.field(2, delimiter));
        str number;
        str result;
        if (plain) {
            number = item;
            result = item;
        } else if (!flags.to && !flags.from && flags.count) {
            result = regex_substitute(str(trunk_leg_count(trunk), 1), item);
        } else {
            number = flags.to     ? party_part(to, flags)
                     : flags.from ? party_part(from, flags)
                                  : from_to_spec(uri).addr_spec().get_user();
            const str matched = to_local_format(trunk_domain, normalize_number(trunk, number));
            call_log(log_category::TRUNK, 8, trunk_domain,
                     str::sprintf("Trying to match number %s with ERE %s", str::make_arg(matched),
                                  str::make_arg(expression)));
            result = regex_substitute(matched, item);
            if (!result.empty()) result = to_global_format(trunk_domain, result);
        }
        account_index found;
        if (!result.empty()) {
            call_log(log_category::TRUNK, 8, trunk_domain,
                     str::sprintf("Send call to extension ERE returned %s", str::make_arg(result)));
            found = find_rule_account(trunk, trunk_domain, number, result);
        }
        if (found.account_id == 0 && !fallback.empty()) {
            account_index named = find_account_index(trunk_domain, fallback, false);
            if (named.account_id == 0 && trunks.get(trunk, trunks_col::global) == "true")
                named = find_account_index(to_global_format(trunk_domain, fallback), false);
            if (named.account_id != 0) {
                found = named;
                result = user_alias.get(named.alias_id, user_alias_col::name);
            }
        }
        if (found.account_id != 0) {
            destination = result;
            account = found;
            domain = account_domain(found.account_id);
            return;
        }
        if (trunks.get(trunk, trunks_col::interoffice) == "true" && !result.empty()) {
            destination = result;
            domain = trunk_domain;
            return;
        }
        call_log(log_category::TRUNK, 8, trunk_domain,
                 str::sprintf("User %s not found in domain %s", str::make_arg(result),
                              str::make_arg(domain_name(trunk_domain))));
    }
}
