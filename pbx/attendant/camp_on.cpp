// Camp-on requests and the callback list; see camp_on.h.
#include "pbx/attendant/camp_on.h"

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/caller_calls.h"
#include "pbx/routing/call_placement.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

// How long the camp call rings each party.
constexpr int camp_ring_seconds = 30;

void app_log(int domain, int level, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

// The oldest row whose column names the account.
int first_request(autocallback_col column, int account) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> rows = autocallback.select(column, str(account, 1));
    return rows.empty() ? 0 : *rows.begin();
}

bool request_expired(int row, int domain) REQUIRES(ctrl_run_mutex)
{
    const str enabled = domains.get(domain, domains_col::camp_enabled);
    if (enabled == "false") return true;
    if (enabled.empty() || !enabled.is_number()) return false;
    const atimestamp created(autocallback.get(row, autocallback_col::ts));
    return call_wall_clock().seconds_since(created) >= enabled.to_int();
}

// Every request between the two extensions, in either direction.
void remove_requests_between(int a, int b) REQUIRES(ctrl_run_mutex)
{
    autocallback.remove_where(autocallback_col::tuser, str(a, 1), autocallback_col::fuser, str(b, 1));
    autocallback.remove_where(autocallback_col::tuser, str(b, 1), autocallback_col::fuser, str(a, 1));
}

void place_camp_call(int target, const str& from, const str& party) REQUIRES(ctrl_run_mutex)
{
    const int call_object = caller_create(target, from, account_from(target, str()));
    caller view(call_object, 0);
    caller_camp_on(view, party, camp_ring_seconds);
}

}  // namespace

bool camp_on_allowed(int call_object, int caller_leg, int domain, int target)
{
    str enabled = domains.get(domain, domains_col::camp_enabled);
    if (enabled.empty()) enabled = registry_value(setting::camp_enabled);
    if (enabled == "false") return false;
    const str number =
        to_global_format(domain, from_to_spec(call_object_at(call_object).from()).addr_spec().get_user());
    if (number.empty()) return false;
    const str listed = adrbook_type(target, number, domain);
    if (listed == "black") {
        app_log(domain, 5, str::sprintf("Caller %s is on the black list, not allowing camp on", str::make_arg(number)));
        return false;
    }
    if (listed == "white") {
        app_log(domain, 5, str::sprintf("Caller %s is on the white list, allowing camp on", str::make_arg(number)));
        return true;
    }
    // A calling number proves a user's cell phone only where the domain
    // trusts the caller ids its trunks hand over, as for the personal
    // assistant; else anyone could leave requests in the user's name.
    if (domains.get(domain, domains_col::trust_callerid) == "true" && find_user_by_cell(domain, number) != 0) {
        app_log(domain, 5, str::sprintf("Caller %s is known cell phone, allowing camp on", str::make_arg(number)));
        return true;
    }
    return call_leg_at(caller_leg).ext().to_int() != 0;
}

int find_camp_request(int account, bool as_requester)
{
    const autocallback_col column = as_requester ? autocallback_col::fuser : autocallback_col::tuser;
    const int domain = account_domain(account);
    for (;;) {
        const int row = first_request(column, account);
        if (row == 0 || !request_expired(row, domain)) return row;
        app_log(domain, 7, str::sprintf("Camp on: Request %d has expired", str::make_arg(row)));
        autocallback.remove(row);
    }
}

void run_camp_request(int row)
{
    const int requester = autocallback.get(row, autocallback_col::fuser).to_int();
    const int target = autocallback.get(row, autocallback_col::tuser).to_int();
    const str number = autocallback.get(row, autocallback_col::number);
    const int domain = account_domain(target);
    if (requester != 0) {
        if (is_dnd(requester, target) || account_registrations(redirect_target(requester), str()).empty()) {
            app_log(domain, 7, str::sprintf("Camp on: %s cannot be reached now, the request waits",
                                            str::make_arg(account_address(requester))));
            return;
        }
        remove_requests_between(requester, target);
        app_log(domain, 5, str::sprintf("Camp on: Calling %s back for %s", str::make_arg(account_address(requester)),
                                        str::make_arg(account_address(target))));
        place_camp_call(target, account_from(requester, str()), account_name(requester));
        return;
    }
    sip_uri uri;
    make_destination_uri(uri, number, domain);
    const str from = from_to_spec(uri).name_addr();
    autocallback.remove(row);
    app_log(domain, 5, str::sprintf("Camp on: Calling %s back for %s", str::make_arg(number),
                                    str::make_arg(account_address(target))));
    place_camp_call(target, from, number);
}

void check_camp_on(int account)
{
    const int waiting = find_camp_request(account, false);
    if (waiting != 0) {
        const int requester = autocallback.get(waiting, autocallback_col::fuser).to_int();
        if (requester == 0 || count_account_legs(requester) == 0) {
            run_camp_request(waiting);
            return;
        }
    }
    const int own = find_camp_request(account, true);
    // A request made while the target did not answer waits for the
    // target's own change.
    if (own == 0 || autocallback.get(own, autocallback_col::active) == "true") return;
    if (count_account_legs(autocallback.get(own, autocallback_col::tuser).to_int()) == 0) run_camp_request(own);
}

void add_to_callback_list(attendant& view)
{
    const int extension = call_object_at(view.call_object).ia().to_int();
    const str number = from_to_spec(call_object_at(view.call_object).from()).addr_spec().get_user();
    str list = get_extension_value(extension, extensions_col::callback);
    bool listed = false;
    for (int i = 0; !listed; i++) {
        const str item = list.word(i, str(" "));
        if (item.empty()) break;
        listed = item == number;
    }
    if (!listed && !number.empty()) {
        list = list.empty() ? number : list + " " + number;
        set_extension_value(extension, extensions_col::callback, list);
    }
    attendant_set_state(view, attendant_state::callback_added);
}
