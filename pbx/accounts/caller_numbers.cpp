// Caller numbers. A candidate list is blank separated; an entry is a number,
// or a trunk name, ":" and a number that applies only on that trunk. Every
// number is normalised for the account's domain before it is used.
#include "pbx/accounts/caller_numbers.h"

#include "core/text/random.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/accounts_internal.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

namespace {

constexpr int epid_digits = 10;


// The "ani" of the ACD an extension presents ("acdani"); a name of any other
// type is ignored.
str acd_ani(int account) REQUIRES(ctrl_run_mutex)
{
    if (!is_extension(account)) return str();
    const int acd = users.get(account, users_col::acdani).to_int();
    return is_acd(acd) ? users.get(acd, users_col::ani) : str();
}

// The trunk entry's number when the trunk is named in the list, else the
// first plain number, else empty.
str pick_candidate(int domain, const str& list, const str& trunk_name) REQUIRES(ctrl_run_mutex)
{
    str first_plain;
    bool have_plain = false;
    for (const str& entry : split_list(list, ' ')) {
        const int colon = entry.find(":");
        if (colon >= 0) {
            if (!trunk_name.empty() && entry.leftstr(colon).equals_nocase(trunk_name))
                return normalize_phone_number(domain, entry.midstr(colon + 1));
        } else if (!have_plain) {
            first_plain = normalize_phone_number(domain, entry);
            have_plain = true;
        }
    }
    return first_plain;
}

str emergency_ani(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    if (is_extension(account)) {
        const str own = normalize_phone_number(domain, get_extension_value(account, extensions_col::eani));
        if (!own.empty()) return own;
    }
    return normalize_phone_number(domain, domains.get(domain, domains_col::e911_ani));
}

}  // namespace

str generate_epid()
{
    for (;;) {
        str epid;
        for (int i = 0; i < epid_digits; i++) epid += char('0' + random_range(0, 10));
        if (users.find(users_col::epid, epid) == 0) return epid;
    }
}

str trunk_ani(int account, int trunk, bool emergency)
{
    const int domain = account_domain(account);
    if (emergency && trunk != 0 && trunks.get(trunk, trunks_col::use_epid) == "true") {
        str epid = users.get(account, users_col::epid);
        if (epid.empty()) {
            epid = generate_epid();
            users.set(account, users_col::epid, epid, true);
            account_log(log_category::GENERAL, 5, domain,
                        str::sprintf("Generated EPID %s for user %s", str::make_arg(epid),
                                     str::make_arg(account_name(account))));
        }
        return epid;
    }
    if (emergency) {
        const str number = emergency_ani(account, domain);
        if (!number.empty()) return number;
    }
    str list = acd_ani(account);
    if (list.empty()) list = users.get(account, users_col::ani);
    if (list.empty()) {
        const str prefix = trunks.get(trunk, trunks_col::prefix);
        const str name = account_name(account);
        if (!prefix.empty() && !name.empty()) list = prefix + name;
    }
    if (list.empty()) list = domains.get(domain, domains_col::ani);
    if (list.empty()) list = trunks.get(trunk, trunks_col::remote_party);
    return pick_candidate(domain, list, trunk == 0 ? str() : trunks.get(trunk, trunks_col::name));
}

str account_ani(int account)
{
    const int domain = account_domain(account);
    str list = acd_ani(account);
    if (list.empty()) list = users.get(account, users_col::ani);
    if (list.empty()) list = domains.get(domain, domains_col::ani);
    return pick_candidate(domain, list, str());
}

str caller_name_lookup(const str& from, int domain, int user, str& cmc)
{
    from_to_spec spec(from);
    spec.clear_tag();
    sip_uri address = spec.addr_spec();
    const int found = address.get_parameter(str("user")).equals_nocase("phone") ? domain : find_domain(address.get_host());
    if (found != 0) {
        address.set_host(domain_name(found));
        if (domains.get(found, domains_col::canon) == "false") {
            spec.set_addr_spec(address);
            return spec.serialize();
        }
    }
    const str number = to_global_format(found, address.get_user());
    if (!number.empty()) {
        address.set_user(number);
        int entry = user == 0 ? 0 : adrbook.find(adrbook_col::number, number, adrbook_col::user, str(user, 1));
        str where;
        if (entry != 0) {
            where = str::sprintf("Found %s in address book of user %s", str::make_arg(number),
                                 str::make_arg(account_address(user)));
        } else {
            entry = adrbook.find(adrbook_col::number, number, adrbook_col::domain, str(found, 1), adrbook_col::user, str());
            if (entry != 0)
                where = str::sprintf("Found %s in address book of domain %s", str::make_arg(number),
                                     str::make_arg(domain_name(found)));
        }
        if (entry != 0) {
            const str name = adrbook_display_name(entry);
            if (!name.empty()) {
                spec.set_display_name(name);
                account_log(log_category::APP, 8, found, where);
            }
            cmc = adrbook.get(entry, adrbook_col::cmc);
        } else if (account_hooks.find_user_by_cell) {
            const int cell_user = account_hooks.find_user_by_cell(found, number);
            if (is_extension(cell_user)) {
                const str name = account_display_name(cell_user);
                account_log(log_category::APP, 8, found,
                            str::sprintf("From number %s is configured as cell phone for extension %s, display name %s",
                                         str::make_arg(number), str::make_arg(account_address(cell_user)),
                                         str::make_arg(name)));
                if (!name.empty()) spec.set_display_name(name);
            }
        }
    }
    spec.set_addr_spec(address);
    return spec.serialize();
}

bool is_anonymous_caller(const from_to_spec& from)
{
    const sip_uri& address = from.addr_spec();
    const str user = address.get_user();
    const int domain = find_domain(address.get_host());
    if (domain != 0 && find_account(domain, user) != 0) return false;
    if (user.length() < 3) return true;
    for (int i = 0; i < user.length(); i++) {
        const char c = user[i];
        if (c == '+' ? i != 0 : c < '0' || c > '9') return true;
    }
    return false;
}
