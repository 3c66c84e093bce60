// Creating emergency locations and assigning one to an account.
#include "web/forms/emergency_locations.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/log/log.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

void log_location(int domain, const str& text)
{
    log_form(log_category::WEBSERVER, 3, domain, text);
}

}  // namespace

void set_location_form(http_request& connection)
{
    const int account = form_session(connection).variable("id").to_int();
    if (account == 0) {
        log_location(connection.domain, str("locations: A user id must be set in the session"));
        return;
    }
    const int location = form_field(connection, "location").to_int();
    if (location == 0) return;
    // The account must be the session's to change, and the location one of
    // its domain: another domain's civic address would go to the emergency
    // service with this account's calls.
    if (!session_may_change_account(connection, account)) return;
    assign_location(form_session(connection), account, location);
}

bool location_of_account_domain(int account, int location)
{
    return location > 0 && locations.exists(location) &&
           locations.get(location, locations_col::domain).to_int() == account_domain(account);
}

bool assign_location(session& web_session, int account, int location)
{
    if (!location_of_account_domain(account, location)) return false;
    const str location_text(location, 1);
    users.set(account, users_col::location, location_text, true);
    web_session.variables[str("location")] = location_text;
    return true;
}

void add_location_form(http_request& connection)
{
    const str mode = form_field(connection, "mode");
    if ((mode == "user" && connection.user == 0) || (mode == "domain" && connection.domain == 0)) {
        log_location(connection.domain, str::sprintf("locations: %s mode must have a %s id set in the session",
                                                     str::make_arg(mode), str::make_arg(mode)));
        return;
    }
    // Locations are kept per domain by its administrators; users only pick
    // one of them.
    if (!form_is_any_admin(connection)) return;
    const str name = form_field(connection, "name");
    const str token = form_field(connection, "tvalue");
    if (name.empty() || token.empty()) {
        log_location(connection.domain, str("Location name or token value can't be empty"));
        return;
    }
    // "loc" names a location of the request's domain to change in place;
    // without it a new one is made.
    const int editing = form_field(connection, "loc").to_int();
    if (editing != 0 && (connection.domain == 0 || !locations.exists(editing) ||
                         locations.get(editing, locations_col::domain).to_int() != connection.domain)) {
        log_location(connection.domain, str::sprintf("locations: location %d is not one of this domain's",
                                                     str::make_arg(editing)));
        return;
    }
    const int existing = locations.find(locations_col::tvalue, token);
    if (existing != 0 && existing != editing) {
        log_location(connection.domain,
                     str::sprintf("The location with token value %s is already found, existing name %s",
                                  str::make_arg(token), str::make_arg(locations.get(existing, locations_col::name))));
        return;
    }
    const int row = editing != 0 ? editing : locations.add(false);
    if (row == 0) return;
    locations.set(row, locations_col::name, name, false);
    locations.set(row, locations_col::tvalue, token, false);
    locations.set(row, locations_col::ttype, form_field(connection, "ttype"), false);
    for (const locations_col column :
         {locations_col::e911_num, locations_col::e911_ani, locations_col::city, locations_col::state,
          locations_col::street, locations_col::zip, locations_col::country})
        locations.set(row, column, form_field(connection, locations.name_of(column)), false);
    if (editing == 0) {
        locations.set(row, locations_col::domain, str(connection.domain, 1), false);
        locations.set(row, locations_col::user, form_session(connection).variable("id"), false);
    }
    if (!locations.write_row(row, true)) tell_not_saved(connection, str("The location"));
}
