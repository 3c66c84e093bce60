// Which segments are reported is decided here; what is sent, and the
// exchange it continues, belong to the CRM connector.
#include "pbx/calls/crm_events.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_hooks.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

str user_part(const str& name_addr)
{
    const from_to_spec address(name_addr);
    return address.addr_spec().get_user();
}

void crm_start_exchange(int account, const str& number, int domain, const str& direction, const str& duration,
                        const str& cmc, bool end) REQUIRES(ctrl_run_mutex)
{
    const str user = get_extension_value(account, extensions_col::crm_username);
    const str password = get_extension_value(account, extensions_col::crm_password);
    const str address = get_extension_value(account, extensions_col::crm_address);
    if (user.empty() || password.empty() || address.empty() || !call_object_hooks.crm_login) return;
    call_object_hooks.crm_login(domain, account, user, password, address, number, direction, duration, cmc, end,
                                get_extension_value(account, extensions_col::crm_type));
}

}  // namespace

void crm_extension_event(int, int domain, int account, bool outbound, const str& from, const str& to,
                         const str& duration, const str& cmc, bool end)
{
    if (account == 0 || !is_extension(account)) return;
    if (get_extension_value(account, extensions_col::crm_address).empty()) return;
    if (outbound)
        crm_start_exchange(account, user_part(to), domain, str("Outbound"), duration, cmc, end);
    else
        crm_start_exchange(account, user_part(from), domain, str("Inbound"), duration, cmc, end);
}

void crm_call_event(int call_object, int domain, const str& from, const str& to, const str& type, int second,
                    const str& duration, const str& cmc, bool end)
{
    const int alias = user_alias.find(user_alias_col::domain, str(domain, 1), user_alias_col::name, user_part(from));
    if (type == "extcall") {
        if (alias != 0)
            crm_extension_event(call_object, domain, user_alias.get(alias, user_alias_col::user).to_int(), true, from, to,
                                duration, cmc, end);
    } else if (alias == 0) {
        crm_extension_event(call_object, domain, second, false, from, to, duration, cmc, end);
    }
}
