// Session variable assignment and row loading; see session_assignment_keywords.h.
#include "web/templates/session_assignment_keywords.h"

#include "db/row_domains.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/acd/agent_lists.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/session_variable_keywords.h"
#include "web/templates/ssi_frame.h"

namespace {

// The tables whose row is an account's settings, found through its "users"
// row by type and id.
const char* const account_tables[] = {"extensions", "acds",     "attendants", "hunts",        "hoots",       "conferences",
                                      "orbits",     "ivrnodes", "srvflags",   "callingcards", "autocallback"};

// The tables a form page loads a row of. Keys, certificates and the files
// the system deletes stay out; the extensions' passwords are encrypted
// columns, which "load" never copies.
const char* const loadable_tables[] = {
    "extensions", "acds",    "attendants", "hunts",      "hoots",    "conferences", "orbits",    "ivrnodes",
    "srvflags",   "callingcards", "autocallback", "users", "domains", "domain_alias", "user_alias", "admins",
    "trunks",     "dial_plan",    "dial_plan_entry", "adrbook", "mohs", "pnp_parms", "accesslist", "locations",
    "outbounds",  "rates",        "button_lists",    "buttons", "schedules",
};

bool listed(const str& name, const char* const* names, int count)
{
    for (int i = 0; i < count; i++) {
        if (name == names[i]) return true;
    }
    return false;
}

bool account_table(const str& name)
{
    return listed(name, account_tables, int(sizeof account_tables / sizeof *account_tables));
}

// The account whose settings the row is; 0 when none.
int account_of_row(const str& table_name, int row) REQUIRES(ctrl_run_mutex)
{
    if (table_name == "users") return users.exists(row) ? row : 0;
    if (!account_table(table_name)) return 0;
    return users.find(users_col::type, table_name, users_col::id, str(row, 1));
}

void load_settings(session& web_session) REQUIRES(ctrl_run_mutex)
{
    for (setting each : every_setting) {
        if (secret_setting(number_of(each))) continue;
        web_session.variables[registry_name(each)] = ctrl_read_registry(each);
    }
}

// "sip=5 media=2": each item's name before its first "=" gets the text
// after it; a later item of the same name wins.
void load_domain_log_level(http_request& request, session& web_session) REQUIRES(ctrl_run_mutex)
{
    if (request.domain <= 0 || !domains.exists(request.domain)) return;
    const str levels = domains.get(request.domain, domains_col::log_level);
    const str blanks(" ");
    for (int i = 0;; i++) {
        const str item = levels.word(i, blanks);
        if (item.empty()) break;
        const int equals = item.find("=");
        if (equals < 0) web_session.variables[item] = str();
        else web_session.variables[item.leftstr(equals)] = item.midstr(equals + 1);
    }
}

void load_agent_login(session& web_session, const str& key, int row, const str& page_name) REQUIRES(ctrl_run_mutex)
{
    const int account = users.find(users_col::id, str(row, 1), users_col::type, str("extensions"));
    const bool in_queue = account != 0 && find_agent_acd(account) != 0;
    if (page_name == "usr_status.htm") {
        str names;
        if (in_queue) agent_acd_names(names, account);
        web_session.variables[key] = names;
    } else {
        web_session.variables[key] = str(in_queue ? "true" : "false");
    }
}

void load_row(http_request& request, session& web_session, const str& table_name, const str& include_text,
              const str& page_name) REQUIRES(ctrl_run_mutex)
{
    const str index_variable = include_word(include_text, 2);
    const int row = web_session.variables[index_variable].to_int();
    if (row == 0) {
        log_web(5, request.domain,
                str::sprintf("load: Index %s not set, check {ssi load %s} in %s", str::make_arg(index_variable),
                             str::make_arg(table_name), str::make_arg(page_name)));
        return;
    }
    // A refused row is like a missing one to the page, but leaves the
    // variables as they were rather than blanking another form's values;
    // to an administrator a row out of his reach is exactly a missing one,
    // whose values are blank.
    bool blank = false;
    if (!session_may_load_row(web_session, table_name, row)) {
        if (!session::is_admin(web_session.type)) return;
        blank = true;
    }
    table& source = find_table(table_name);
    const str blanks(" \t\r\n");
    str rest = include_rest(include_text, 3).trim(blanks);
    for (int i = 0;; i++) {
        const str item = rest.word(i, str(" "));
        if (item.empty()) break;
        const int equals = item.find("=");
        const str key = equals < 0 ? item : item.leftstr(equals);
        const str column = equals < 0 ? item : item.midstr(equals + 1);
        if (blank) {
            web_session.variables[key] = str();
            continue;
        }
        if (key == "agent_login" && table_name == "extensions") {
            load_agent_login(web_session, key, row, page_name);
            continue;
        }
        if (source.is_encrypted(column)) continue;
        web_session.variables[key] = source.get(row, column);
    }
}

}  // namespace

bool session_may_load_row(const session& web_session, const str& table_name, int row)
{
    const table& rows = find_table(table_name);
    // A row of a domain the super administrator hid is, for another system
    // administrator, not there.
    if (session::is_admin(web_session.type))
        return !rows.exists(row) || domain_reader(web_session.role()).reaches_row(rows, row);
    if (web_session.type == session::domain_admin) return web_session.requester().can_admin_domain(row_domain(rows, row));
    if (web_session.type == session::user) {
        const int own = web_session.variable("user").to_int();
        return own != 0 && account_of_row(table_name, row) == own;
    }
    return false;
}

int ssi_set(http_request& request, const str& include_text, const str&)
{
    get_session(request.session_id).variables[include_word(include_text, 1)] = include_word(include_text, 2);
    return 0;
}

int ssi_allow(http_request& request, const str& include_text, const str&)
{
    get_session(request.session_id).variables[str("allow")] = include_rest(include_text, 1);
    return 0;
}

int ssi_copytosess(http_request& request, const str& include_text, const str&)
{
    const str name = include_word(include_text, 1);
    const auto found = request.args.find(name);
    if (found == request.args.end()) return 0;
    session& web_session = get_session(request.session_id);
    const bool admin = session::is_admin(web_session.type);
    if (name == "id" && !admin &&
        !web_session.requester().can_admin_domain(account_domain(found->second.to_int())))
        return 0;
    if (name == "domain" && !admin) return 0;
    web_session.variables[name] = found->second;
    return 0;
}

int ssi_load(http_request& request, const str& include_text, const str& page_name)
{
    session& web_session = get_session(request.session_id);
    const str table_name = include_word(include_text, 1);
    if (table_name == "admin") {
        if (session::is_admin(web_session.type)) load_settings(web_session);
        return 0;
    }
    if (table_name == "domain_log_level") {
        load_domain_log_level(request, web_session);
        return 0;
    }
    if (!listed(table_name, loadable_tables, int(sizeof loadable_tables / sizeof *loadable_tables))) {
        log_web(3, request.domain,
                str::sprintf("load: Table %s not found, file %s", str::make_arg(table_name), str::make_arg(page_name)));
        return 0;
    }
    load_row(request, web_session, table_name, include_text, page_name);
    return 0;
}
