// Normalisation of a domain's numbers, table by table.
#include "pbx/accounts/domain_numbers.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/extension_fields.h"

namespace {


// Writes the normalised form of the typed column into the stored one.
template <class C>
void renormalize(typed_table<C>& rows, int row, int domain, C typed, C stored) REQUIRES(ctrl_run_mutex)
{
    const str normalised = normalize_phone_number(domain, rows.get(row, typed));
    if (!normalised.empty() && normalised != rows.get(row, stored)) rows.set(row, stored, normalised, true);
}

}  // namespace

void normalize_domain_numbers(int domain, bool with_trunks)
{
    const str domain_text(domain, 1);
    for (int alias : user_alias.select(user_alias_col::domain, domain_text)) renormalize(user_alias, alias, domain, user_alias_col::display, user_alias_col::name);
    // The mobile's typed column carries this spelling in every stored table.
    for (int entry : adrbook.select(adrbook_col::domain, domain_text)) {
        renormalize(adrbook, entry, domain, adrbook_col::display_number, adrbook_col::number);
        renormalize(adrbook, entry, domain, adrbook_col::display_mopbile, adrbook_col::mobile);
    }
    // Setting "cell_dis" again rebuilds the account's "cells" rows; disabled
    // accounts too, so that enabling one finds its numbers current.
    for (int account : users.select(users_col::domain, domain_text, users_col::type, str("extensions"))) {
        const int row = users.get(account, users_col::id).to_int();
        const str cells_typed = extensions.get(row, extensions_col::cell_dis);
        if (!cells_typed.empty()) set_extension_value(account, extensions_col::cell_dis, cells_typed);
    }
    if (with_trunks && account_hooks.setup_trunk)
        for (int trunk : trunks.select(trunks_col::domain, domain_text)) account_hooks.setup_trunk(trunk);
}
