// See domain_rows.h.
#include "pbx/accounts/domain_rows.h"

#include "db/schema.h"
#include "pbx/accounts/account_value_rules.h"

bool trunk_serves_domain(int trunk, int domain)
{
    if (trunk <= 0 || !trunks.exists(trunk)) return false;
    return trunks.get(trunk, trunks_col::global).equals_nocase("true") ||
           trunks.get(trunk, trunks_col::domain).to_int() == domain;
}

bool dial_plan_serves_domain(int plan, int domain)
{
    return plan > 0 && dial_plan_of_domain(domain, str(plan, 1));
}

bool hold_music_serves_domain(int source, int domain)
{
    if (source <= 0 || !mohs.exists(source)) return false;
    const str owner = mohs.get(source, mohs_col::domain);
    return owner.empty() || owner.to_int() == domain;
}

bool number_held_by_other_domain(int domain, const str& name)
{
    if (name.length() < 6) return false;
    for (int at = 0; at < name.length(); at++)
        if (name[at] < '0' || name[at] > '9') return false;
    const str domain_text(domain, 1);
    // The names of a deleted domain whose accounts are still being removed
    // hold no number.
    for (int alias : user_alias.select(user_alias_col::name, name)) {
        const str other = user_alias.get(alias, user_alias_col::domain);
        if (other != domain_text && domains.exists(other.to_int())) return true;
    }
    return false;
}
