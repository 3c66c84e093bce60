// The start-up checks of registrations, MAC bindings and the access list.
// The account logic comes through account_upkeep_hooks.
#include "server/registration_check.h"

#include <cstdint>
#include <vector>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/settings.h"
#include "server/account_upkeep.h"

namespace {

constexpr int mac_length = 12;

// A stored expiry is a monotonic time of the previous process; its
// wall-clock twin "ad" says how much of the registration is left.
// Where registrations are forgotten across a restart (setting
// save_registration not "true"), the files written while they were kept are
// no binding either: every phone registers again.
void carry_over_registrations() REQUIRES(ctrl_run_mutex)
{
    const atimestamp now = atimestamp::now();
    const rtimestamp monotonic = rtimestamp::now();
    const bool kept = ctrl_read_registry(setting::save_registration) == "true";
    for (int row : registrations.select()) {
        if (!registrations.exists(row) || registrations.get(row, registrations_col::date).empty()) continue;
        const str ad = registrations.get(row, registrations_col::ad);
        // Whole seconds, truncated: less than one left counts as expired.
        const int64_t left = ad.empty() || !kept
                                 ? 0
                                 : (int64_t(atimestamp(ad).get_ticks()) - int64_t(now.get_ticks())) / 1000;
        if (left <= 0) {
            if (account_upkeep_hooks.delete_registration) account_upkeep_hooks.delete_registration(row);
            continue;
        }
        rtimestamp date = monotonic;
        date += rtimestamp::s2ticks(int(left > INT32_MAX / 2 ? INT32_MAX / 2 : left));
        registrations.set(row, registrations_col::date, date.get_string(), false);
    }
}

bool is_placeholder(const str& entry)
{
    return entry == "*" || entry == "?" || entry == "$";
}

// Binds the entries again, after the account's rows were dropped. When one
// of them is bound in another domain the whole list is refused; then each
// entry is tried alone, so that only the conflicting ones stay unbound.
void rebind_macs(int account, const str& list) REQUIRES(ctrl_run_mutex)
{
    auto& hooks = account_upkeep_hooks;
    if (hooks.set_extension_value(account, extensions_col::mac, list)) return;
    const str blank(" ");
    str kept;
    for (int n = 0;; n++) {
        const str entry = list.word(n, blank);
        if (entry.empty()) break;
        const str candidate = kept.empty() ? entry : kept + blank + entry;
        if (hooks.set_extension_value(account, extensions_col::mac, candidate)) kept = candidate;
    }
}

void repair_mac_bindings(int row) REQUIRES(ctrl_run_mutex)
{
    auto& hooks = account_upkeep_hooks;
    const str list = extensions.get(row, extensions_col::mac);
    const str blank(" ");
    bool missing = false;
    for (int n = 0;; n++) {
        const str entry = list.word(n, blank);
        if (entry.empty()) break;
        if (is_placeholder(entry) || entry.length() != mac_length || macs.find(macs_col::adr, entry) != 0) continue;
        missing = true;
        const int account = users.find(users_col::id, str(row, 1), users_col::type, str("extensions"));
        const int domain = hooks.account_domain ? hooks.account_domain(account) : 0;
        if (!log_wanted_with_domain(log_category::GENERAL, 5, domain)) continue;
        const str text = str::sprintf("Re-writing MAC entry because MAC %s was not found for extension %s",
                                      str::make_arg(entry),
                                      str::make_arg(hooks.account_from ? hooks.account_from(account) : str()));
        log_add_with_domain(log_category::GENERAL, 5, domain, text);
    }
    if (!missing || !hooks.set_extension_value) return;
    const int account = users.find(users_col::id, str(row, 1), users_col::type, str("extensions"));
    if (account == 0) return;
    hooks.set_extension_value(account, extensions_col::mac, str());
    rebind_macs(account, list);
}

void load_access_list() REQUIRES(ctrl_run_mutex)
{
    for (int row : accesslist.select(accesslist_col::expires, str())) {
        const str address = parse_ip_address(accesslist.get(row, accesslist_col::adr));
        // A row whose address does not read names no range.
        if (address.empty()) continue;
        const ip_port range(address, 0);
        bw_add_source(range, accesslist.get(row, accesslist_col::mask).to_int(), accesslist.get(row, accesslist_col::type) == "true",
                      bw_transport::prefix_only);
    }
}

}  // namespace

void check_registrations()
{
    carry_over_registrations();
    regidx.clear();
    for (int row : extensions.select()) {
        extensions.set(row, extensions_col::avail, str(), false);
        extensions.set(row, extensions_col::extts, str(), false);
        repair_mac_bindings(row);
    }
    for (int trunk : trunks.select()) trunks.set(trunk, trunks_col::status, str(), false);
    load_access_list();
    if (account_upkeep_hooks.send_cseq_load) account_upkeep_hooks.send_cseq_load();
    // Each binding that outlived the restart is live again in the engine, as
    // after its REGISTER: known by its address, reached over its flow, ended
    // on time.
    if (account_upkeep_hooks.send_kept_bindings) account_upkeep_hooks.send_kept_bindings();
}
