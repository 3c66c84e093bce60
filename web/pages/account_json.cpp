// The account and registration JSON. Every string member goes through the
// formatter's JSON conversion: names, agents and contacts come from phones
// and administrators and may hold quotes and control bytes.
#include "web/pages/account_json.h"

#include <set>

#include "admin/backup/secrets_to_set.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/passwords.h"
#include "pbx/attendant/attendant.h"
#include "pbx/conference/service_flags.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/setting_list.h"
#include "runtime/settings/settings.h"
#include "web/pages/dial_plan_pages.h"

namespace {

// Seconds from now until the stamp, 0 for an empty stamp.
int seconds_until(const str& stamp, const rtimestamp& now)
{
    return stamp.empty() ? 0 : rtimestamp(stamp).seconds_since(now);
}

str alias_list(int account) REQUIRES(ctrl_run_mutex)
{
    str list;
    for (int alias : user_alias.select(user_alias_col::user, str(account, 1))) {
        if (!list.empty()) list += ",";
        list += str::sprintf("%j", str::make_arg(user_alias.get(alias, user_alias_col::name)));
    }
    return list;
}

str extension_members(int account, int row, const rtimestamp& now) REQUIRES(ctrl_run_mutex)
{
    const auto column = [row](extensions_col c) REQUIRES(ctrl_run_mutex) { return extensions.get(row, c); };
    const int pnp = seconds_until(column(extensions_col::pnp_open), now);
    int bindings = 0;
    for (int binding : registrations.select(registrations_col::tuser, str(account, 1)))
        if (registrations.get(binding, registrations_col::event).empty()) bindings++;
    str members = str::sprintf(
        ",\"pnp\":%d,\"mac\":%j,\"regs\":%d,\"cell\":%j,\"email\":%j,\"dnd\":%S,\"cfa\":%j,"
        "\"last\":%j,\"vm\":%j",
        str::make_arg(pnp > 0 ? pnp : 0), str::make_arg(column(extensions_col::mac)), str::make_arg(bindings),
        str::make_arg(column(extensions_col::cell_dis)), str::make_arg(column(extensions_col::email_address)),
        str::make_arg(is_dnd(account, 0) ? "true" : "false"), str::make_arg(column(extensions_col::cfa)),
        str::make_arg(column(extensions_col::lastcall)), str::make_arg(column(extensions_col::vm_indicator)));
    if (!check_password_strength(column(extensions_col::password))) members += ",\"secure_sip_pass\":false";
    if (!check_password_strength(column(extensions_col::web_pass))) members += ",\"secure_web_pass\":false";
    const str pin = column(extensions_col::mb_pin);
    if (!pin.empty() && !check_pin_strength(pin)) members += ",\"secure_pin\":false";
    return members;
}

}  // namespace

str domain_list_json(int domain, const str& filter)
{
    const rtimestamp now = rtimestamp::now();
    str out("{\"action\":\"domain-list\",\"accounts\":[");
    bool first = true;
    for (int account : users.select(users_col::domain, str(domain, 1))) {
        const str type = users.get(account, users_col::type);
        if (!filter.empty() && filter != type) continue;
        if (!first) out += ",\r\n";
        first = false;
        out += str::sprintf("{\"id\":%d,\"account\":%j,\"alias\":[%s],\"ani\":%j,\"type\":%j,\"disabled\":%j,"
                            "\"visible\":%j,\"name\":%j",
                            str::make_arg(account), str::make_arg(account_name(account)),
                            str::make_arg(alias_list(account)), str::make_arg(users.get(account, users_col::ani)),
                            str::make_arg(type), str::make_arg(users.get(account, users_col::disabled)),
                            str::make_arg(users.get(account, users_col::visible)),
                            str::make_arg(account_display_name(account)));
        if (filter == "extensions")
            out += extension_members(account, users.get(account, users_col::id).to_int(), now);
        else if (filter == "srvflags")
            out += str::sprintf(",\"state\":%j", str::make_arg(srvflag_state(account)));
        // What an archive left closed of it until its secret is set.
        const str closed = account_secrets_to_set(account);
        if (!closed.empty()) out += str::sprintf(",\"closed\":%j", str::make_arg(closed));
        out += "}";
    }
    return out + str::sprintf("],\"change\":%j}", str::make_arg(registry_value(setting::ac_dom_admin)));
}

void registrations_json(int domain, str& output)
{
    const rtimestamp now = rtimestamp::now();
    output += "[";
    bool first = true;
    for (int row : registrations.select(registrations_col::domain, str(domain, 1), registrations_col::event, str())) {
        const auto column = [row](registrations_col c) REQUIRES(ctrl_run_mutex) { return registrations.get(row, c); };
        const str start = column(registrations_col::start);
        const int user = column(registrations_col::fuser).to_int();
        if (!first) output += ",";
        first = false;
        output += str::sprintf(
            "{\"id\":%d,\"user\":%j,\"ua\":%j,\"duration\":%d,\"total\":%d,\"www\":%j,"
            "\"contact\":%j,\"adr\":%j}",
            str::make_arg(user), str::make_arg(account_name(user)),
            str::make_arg(column(registrations_col::user_agent)),
            str::make_arg(seconds_until(column(registrations_col::date), now)),
            str::make_arg(start.empty() ? 0 : now.seconds_since(rtimestamp(start))),
            str::make_arg(column(registrations_col::www)), str::make_arg(column(registrations_col::contact)),
            str::make_arg(column(registrations_col::adr)));
    }
    output += "]";
}

void names_json(int domain, str& output)
{
    std::set<int> usable;
    domain_trunk_ids(domain, usable);
    output += "[";
    bool first = true;
    for (int trunk : usable) {
        if (!first) output += ",";
        first = false;
        output += str::sprintf("{\"id\":%d,\"name\":%j}", str::make_arg(trunk),
                               str::make_arg(trunks.get(trunk, trunks_col::name)));
    }
    output += "]";
}
