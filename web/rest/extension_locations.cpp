// The extension locations resource.
#include "web/rest/extension_locations.h"

#include <set>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

str location_item(int domain, int account) REQUIRES(ctrl_run_mutex)
{
    const str domain_text(domain, 1);
    int location = users.get(account, users_col::location).to_int();
    if (location == 0) location = domains.get(domain, domains_col::default_location).to_int();
    // The ids are stored as the forms took them: a row of another domain is
    // no address of this one and reads like a row that does not exist.
    const int shown = location_of_domain(domain, str(location, 1)) ? location : 0;
    // The domain's shared locations and the account's own.
    std::set<int> choices = locations.select(locations_col::domain, domain_text, locations_col::user, str());
    for (int own : locations.select(locations_col::domain, domain_text, locations_col::user, str(account, 1))) choices.insert(own);
    str options;
    for (int choice : choices) {
        if (!options.empty()) options += ",";
        options += str::sprintf("{\"id\":%j, \"name\":%j}", str::make_arg(str(choice, 1)),
                                str::make_arg(locations.get(choice, locations_col::name)));
    }
    return str::sprintf(
        "{\"user\":%j,\"options\":[%s],\"locid\":%j,\"locname\":%j,\"street\":%j,\"city\":%j,\"state\":%j,"
        "\"country\":%j}",
        str::make_arg(account_name(account)), str::make_arg(options), str::make_arg(str(location, 1)),
        str::make_arg(locations.get(shown, locations_col::name)), str::make_arg(locations.get(shown, locations_col::street)),
        str::make_arg(locations.get(shown, locations_col::city)), str::make_arg(locations.get(shown, locations_col::state)),
        str::make_arg(locations.get(shown, locations_col::country)));
}

void assign(int domain, const str& body_text) REQUIRES(ctrl_run_mutex)
{
    const json body(body_text);
    const str user = body.member_string(str("user"));
    const str loc = body.member_string(str("loc"));
    if (user.empty()) return;
    // The alias as written, letter case included.
    const int alias = user_alias.find(user_alias_col::domain, str(domain, 1), user_alias_col::name, user);
    const int account = user_alias.get(alias, user_alias_col::user).to_int();
    // The alias may name another domain's account (a number given to it);
    // only the domain's own extensions are placed here.
    if (alias == 0 || account == 0 || !users.exists(account) || account_domain(account) != domain ||
        !location_of_domain(domain, loc))
        return;
    users.set(account, users_col::location, loc, true);
}

}  // namespace

bool location_of_domain(int domain, const str& loc)
{
    if (loc.empty()) return true;
    if (!loc.is_number()) return false;
    const int location = loc.to_int();
    return location > 0 && locations.exists(location) && locations.get(location, locations_col::domain).to_int() == domain;
}

void rest_domain_location(http_request& connection, const rest_call& call)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return;
    }
    if (call.method == "GET") {
        str items;
        for (int account : users.select(users_col::domain, str(call.domain, 1), users_col::type, str("extensions"))) {
            if (!items.empty()) items += ",";
            items += location_item(call.domain, account);
        }
        rest_reply(connection, str("[") + items + str("]"));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        assign(call.domain, call.body);
        rest_reply(connection, str("{}"));
        return;
    }
    // The path's domain hears of it, whoever the session works on.
    rest_unsupported_in(connection, "domain admins", call.domain);
}
