// The DID number resource.
#include "web/rest/did_numbers.h"

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_reader.h"
#include "web/rest/domain_list.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// An account name that reads as a telephone number.
bool is_did(const str& name)
{
    return name.length() >= 6 || (!name.empty() && name[0] == '+');
}

str did_list(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const domain_reader reader = rest_reader(connection);
    str settings;
    for (int row = user_alias.first(); row != 0; row = user_alias.next(row)) {
        const str name = user_alias.get(row, user_alias_col::name);
        if (!is_did(name) || !reader.reaches_domain(user_alias.get(row, user_alias_col::domain).to_int())) continue;
        const str user = user_alias.get(row, user_alias_col::user);
        if (!settings.empty()) settings += ",";
        settings += str::sprintf("{\"did\":%j,\"dom\":%j,\"user\":%j,\"ani\":%j}", str::make_arg(name),
                                 str::make_arg(user_alias.get(row, user_alias_col::domain)), str::make_arg(user),
                                 str::make_arg(users.get(user.to_int(), users_col::ani)));
    }
    str domain_items;
    for (int domain : reader.domains()) {
        if (!domain_items.empty()) domain_items += ",";
        domain_items += str::sprintf("{\"id\":%j,\"name\":%j}", str::make_arg(str(domain, 1)),
                                     str::make_arg(domain_name(domain)));
    }
    str accounts;
    for (int account : reader.accounts()) {
        if (!accounts.empty()) accounts += ",";
        accounts += str::sprintf("{\"id\":%j,\"name\":%j,\"displayname\":%j,\"usertype\":%j,\"dom\":%j}",
                                 str::make_arg(str(account, 1)), str::make_arg(account_name(account)),
                                 str::make_arg(account_display_name(account)),
                                 str::make_arg(users.get(account, users_col::type)),
                                 str::make_arg(users.get(account, users_col::domain)));
    }
    return str::sprintf("{\"settings\":[%s],\"domains\":[%s],\"users\":[%s]}", str::make_arg(settings),
                        str::make_arg(domain_items), str::make_arg(accounts));
}

// Adds the number; why not in words, or empty when it was added.
str add_did(const json& request) REQUIRES(ctrl_run_mutex)
{
    const str typed = request.member_string(str("did"));
    const str domain = request.member_string(str("dom"));
    const str user = request.member_string(str("user"));
    const str number = normalize_phone_number(domain.to_int(), typed);
    // An account name is never empty.
    if (number.empty()) return str("did: names no number; nothing was stored");
    // A number any domain already has, read as that domain reads it.
    for (int row = user_alias.first(); row != 0; row = user_alias.next(row))
        if (normalize_phone_number(user_alias.get(row, user_alias_col::domain).to_int(), typed) ==
            user_alias.get(row, user_alias_col::name))
            return str("did: the number is in use; nothing was stored");
    const int row = user_alias.add(true);
    if (row == 0) return str("did: the number could not be stored");
    user_alias.set(row, user_alias_col::domain, domain, true);
    user_alias.set(row, user_alias_col::user, user, true);
    user_alias.set(row, user_alias_col::name, number, true);
    user_alias.set(row, user_alias_col::display, typed, true);
    if (request.member_string(str("outbound")) == "true" && users.exists(user.to_int())) users.set(user.to_int(), users_col::ani, number, true);
    return str();
}

// Whether the number's domain and account are the caller's to name: a
// hidden domain's are answered as missing.
bool did_in_reach(const domain_reader& reader, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    return reader.reaches_domain(domain) && reader.reaches_account(account);
}

bool delete_did(const domain_reader& reader, const json& request) REQUIRES(ctrl_run_mutex)
{
    const str number = request.member_string(str("did"));
    const int row = number.empty() ? 0 : user_alias.last_where(user_alias_col::name, number);
    if (row == 0 || !did_in_reach(reader, user_alias.get(row, user_alias_col::domain).to_int(),
                                  user_alias.get(row, user_alias_col::user).to_int()))
        return false;
    const int account = user_alias.get(row, user_alias_col::user).to_int();
    if (users.exists(account) && users.get(account, users_col::ani) == number) users.set(account, users_col::ani, str(), true);
    user_alias.remove(row);
    return true;
}

}  // namespace

void rest_system_did(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method == "GET") {
        rest_reply(connection, did_list(connection));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        const json request(call.body);
        const str command = request.member_string(str("cmd"));
        const domain_reader reader = rest_reader(connection);
        if (command == "add" && did_in_reach(reader, request.member_string(str("dom")).to_int(),
                                             request.member_string(str("user")).to_int())) {
            if (const str refusal = add_did(request); !refusal.empty()) {
                rest_changed_nothing(connection, rest_unchanged::bad_value, refusal);
                return;
            }
            rest_reply(connection, str("{}"));
            return;
        }
        if (command == "delete" && delete_did(reader, request)) {
            rest_reply(connection, str("true"));
            return;
        }
    }
    log_web(4, connection.domain, str("REST: Unsupported cmd or DID not found."));
    rest_not_found(connection);
}
