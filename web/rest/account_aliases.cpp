// The account aliases resource.
#include "web/rest/account_aliases.h"

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_rows.h"
#include "runtime/settings/settings.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

str recording_name(int alias)
{
    return str::sprintf("recordings/alias%d.wav", str::make_arg(alias));
}

void reply_aliases(http_request& connection, int account) REQUIRES(ctrl_run_mutex)
{
    const int primary = users.get(account, users_col::alias).to_int();
    str entries;
    for (int alias : user_alias.select(user_alias_col::user, str(account, 1))) {
        if (!entries.empty()) entries += ",";
        entries += str::sprintf(
            "\"%d\":{\"primary\":%s,\"name\":%j,\"display\":%j,\"text\":%j,\"wav\":%j,\"comment\":%j}",
            str::make_arg(alias), str::make_arg(str(alias == primary ? "true" : "false")),
            str::make_arg(user_alias.get(alias, user_alias_col::name)), str::make_arg(user_alias.get(alias, user_alias_col::display)),
            str::make_arg(user_alias.get(alias, user_alias_col::text)), str::make_arg(user_alias.get(alias, user_alias_col::wav)),
            str::make_arg(user_alias.get(alias, user_alias_col::comment)));
    }
    rest_reply(connection, str("{") + entries + str("}"));
}

// The account's alias of that id; 0 for a text that is no id, a missing row
// or another account's alias.
int own_alias(int account, const str& id) REQUIRES(ctrl_run_mutex)
{
    if (id.empty() || !id.is_number()) return 0;
    const int alias = id.to_int();
    if (alias <= 0 || !user_alias.exists(alias)) return 0;
    return user_alias.get(alias, user_alias_col::user).to_int() == account ? alias : 0;
}

bool delete_alias(int account, const str& id) REQUIRES(ctrl_run_mutex)
{
    const str account_text(account, 1);
    // Every account keeps a name.
    if (user_alias.count(user_alias_col::user, account_text) <= 1) return false;
    const int alias = own_alias(account, id);
    if (alias == 0) return false;
    const bool primary = users.get(account, users_col::alias).to_int() == alias;
    user_alias.remove(alias);
    if (primary) {
        const std::set<int> left = user_alias.select(user_alias_col::user, account_text);
        users.set(account, users_col::alias, left.empty() ? str() : str(*left.begin(), 1), true);
    }
    return true;
}

// POST adds the alias only once its body has given it a name; PUT works on
// one of the account's own aliases. The alias's id, 0 when refused, -1 when
// the recording could not be written.
int write_alias(const rest_call& call, int domain, bool may_give_global) REQUIRES(ctrl_run_mutex)
{
    const bool adds = call.method == "POST";
    int alias = adds ? 0 : own_alias(call.account, call.args[1]);
    if (!adds && alias == 0) return 0;
    if (call.args[0] == "audio/wav") {
        // A recording names nothing: it goes to an alias that exists.
        if (adds) return 0;
        const str file = recording_name(alias);
        if (call.body.empty()) {
            remove_file(file, true);
            user_alias.set(alias, user_alias_col::wav, str(), false);
        } else {
            // The alias keeps the recording it had: its column must not name
            // a file that is not there.
            if (!write_whole_file(call.body, file)) return -1;
            user_alias.set(alias, user_alias_col::wav, file, false);
        }
        // The reply tells a failed row write (see rest_reply).
        static_cast<void>(user_alias.write_row(alias, true));
        return alias;
    }
    const json body(call.body);
    const bool names = body.has_string(str("display"));
    const str display = body.member_string(str("display"));
    str name;
    if (names || adds) {
        name = alias_name(domain, alias, display, may_give_global);
        if (name.empty()) return 0;
    }
    if (adds) {
        alias = user_alias.add(false);
        if (alias == 0) return 0;
        user_alias.set(alias, user_alias_col::user, str(call.account, 1), false);
        user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
    }
    if (body.member_bool(str("primary"))) users.set(call.account, users_col::alias, str(alias, 1), true);
    if (names) {
        user_alias.set(alias, user_alias_col::name, name, false);
        user_alias.set(alias, user_alias_col::display, display, false);
    }
    if (body.has_string(str("text"))) user_alias.set(alias, user_alias_col::text, body.member_string(str("text")), false);
    if (body.has_string(str("comment")))
        user_alias.set(alias, user_alias_col::comment, body.member_string(str("comment")), false);
    // The reply tells a failed row write (see rest_reply).
    static_cast<void>(user_alias.write_row(alias, true));
    return alias;
}

}  // namespace

// The name a typed display gives in the domain; empty when it would leave
// the alias without a name, take one another alias of the domain has, take
// another domain's number, or give a global number that the requester may
// not give (as account set-up rules for new accounts).
str alias_name(int domain, int alias, const str& display, bool may_give_global)
{
    const str name = normalize_phone_number(domain, display).to_lower();
    if (name.empty()) return str();
    const bool global = name[0] == '+';
    if (global && !may_give_global && user_alias.get(alias, user_alias_col::name) != name) return str();
    if (!global && number_held_by_other_domain(domain, name)) return str();
    const int holder = global ? user_alias.find(user_alias_col::name, name)
                              : user_alias.find(user_alias_col::domain, str(domain, 1), user_alias_col::name, name);
    return holder == 0 || holder == alias ? name : str();
}

void rest_account_alias(http_request& connection, const rest_call& call)
{
    const int domain = account_domain(call.account);
    if (!authorize_domain_admin(connection, domain)) {
        connection.send_response(403, str("Permission Denied"), str(), str());
        return;
    }
    if (call.method == "GET") {
        reply_aliases(connection, call.account);
        return;
    }
    if (call.method == "DELETE" && delete_alias(call.account, call.args[1])) {
        rest_reply(connection, str("true"));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        const int alias = write_alias(call, domain, may_give_global_number(connection));
        if (alias < 0) {
            rest_not_stored(connection);
            return;
        }
        if (alias != 0) {
            rest_reply(connection, str(alias, 1));
            return;
        }
    }
    rest_unsupported(connection, "", true);
}

bool may_give_global_number(http_request& connection)
{
    return authorize_system_admin(connection) || ctrl_read_registry(setting::ani_dom_admin) == "true";
}
