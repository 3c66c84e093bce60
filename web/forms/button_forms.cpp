// Button lists and their keys from forms and CSV texts in the layout the
// list export writes (number;type;parameter;label;prefix).
#include "web/forms/button_forms.h"

#include "core/text/csv_fields.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"
#include "pbx/presence/buttons/button_keys.h"
#include "pbx/presence/buttons/button_lists.h"
#include "runtime/log/log.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/row_ownership.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

namespace {

str field_of(const std::map<str, str>& fields, const str& name)
{
    const auto found = fields.find(name);
    return found == fields.end() ? str() : found->second;
}

struct key_values {
    str number;
    str type;
    str parameter;
    str label;
    str prefix;
};

// The account a key shows: the list's own for a login key, else the
// account its parameter names in the domain ("0" for none).
str key_account(int domain, int list, const key_values& key) REQUIRES(ctrl_run_mutex)
{
    if (key.type == "login") return button_lists.get(list, button_lists_col::user);
    return str(find_account(domain, key.parameter), 1);
}

void store_key(int key, int domain, int list, const key_values& values) REQUIRES(ctrl_run_mutex)
{
    buttons.set(key, buttons_col::number, values.number, false);
    buttons.set(key, buttons_col::type, values.type, false);
    buttons.set(key, buttons_col::user, key_account(domain, list, values), false);
    buttons.set(key, buttons_col::line, values.parameter, false);
    buttons.set(key, buttons_col::parameter, values.parameter, false);
    buttons.set(key, buttons_col::label, values.label, false);
    buttons.set(key, buttons_col::prefix, values.prefix, false);
    // A failed write is told on the page by the form's door (post_file).
    static_cast<void>(buttons.write_row(key, true));
    button_key_written(key);
}

void add_key(int domain, int list, const key_values& values) REQUIRES(ctrl_run_mutex)
{
    const int key = buttons.add(false);
    if (key == 0) return;
    buttons.set(key, buttons_col::profile, str(list, 1), false);
    store_key(key, domain, list, values);
}

void remove_key(int key) REQUIRES(ctrl_run_mutex)
{
    buttons.remove(key);
    button_key_written(key);
}

void import_keys(str text, int domain, int list) REQUIRES(ctrl_run_mutex)
{
    for (int key : buttons.select(buttons_col::profile, str(list, 1))) remove_key(key);
    while (!text.empty()) {
        str record = csv_read_line(text, ';');
        // The page's own export marks fields that start like a formula.
        const auto next = [&record] { return csv_formula_unescape(csv_read_field(record, ';')); };
        key_values values;
        values.number = next();
        values.type = next();
        values.parameter = next();
        values.label = next();
        values.prefix = next();
        if (values.number.empty() || values.type.empty()) continue;
        add_key(domain, list, values);
    }
}

void save_key_fields(const std::map<str, str>& fields, int domain, int list, bool user_mode)
    REQUIRES(ctrl_run_mutex)
{
    const str list_text(list, 1);
    // Fields come in ascending name order; a key is an "a" field with a
    // number after the letter.
    for (const auto& [name, value] : fields) {
        if (name.length() < 2 || name[0] != 'a') continue;
        const str suffix = name.midstr(1);
        if (!suffix.is_number()) continue;
        const int key = suffix.to_int();
        key_values values;
        values.number = value;
        values.type = field_of(fields, str("b") + suffix);
        values.parameter = field_of(fields, str("c") + suffix);
        values.label = field_of(fields, str("l") + suffix);
        values.prefix = field_of(fields, str("p") + suffix);
        const bool own = key != 0 && buttons.exists(key) && buttons.get(key, buttons_col::profile) == list_text;
        // A user editing the keys of a shared list gets copies in the own
        // list; the shared list stays as it was.
        const bool is_new = key == 0 || (user_mode && !own);
        if (is_new) {
            if (!values.number.empty()) add_key(domain, list, values);
        } else if (own) {
            if (values.number.empty())
                remove_key(key);
            else
                store_key(key, domain, list, values);
        } else {
            log_form(log_category::WEBSERVER, 5, domain, str("Invalid button reference"));
        }
    }
}

// The lowest list the account owns; 0 for none.
int own_button_list(int account) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> own = button_lists.select(button_lists_col::user, str(account, 1));
    return own.empty() ? 0 : *own.begin();
}

void log_profile_change(int account, const session& web_session) REQUIRES(ctrl_run_mutex)
{
    add_extlog(account, web_session.requester(), str("Change button profile"));
}

}  // namespace

void notify_button_change(int account)
{
    if (account <= 0) return;
    for (int registration : account_registrations(account, str())) send_button_list(registration);
    if (account_hooks.send_check_sync) account_hooks.send_check_sync(account, false);
}

void save_buttons(session& web_session, const std::map<str, str>& fields)
{
    const str domain_text = web_session.variable("domain");
    const int domain = domain_text.to_int();
    const bool user_mode = web_session.type == session::user || field_of(fields, str("mode")) == "user";
    int list = 0;
    int account = 0;
    if (user_mode) {
        // A user's own list is the one of the account it logged in as; an
        // administrator's, the one of the account it has open.
        account = web_session.variable(web_session.type == session::user ? "login_id" : "id").to_int();
        if (account <= 0 || account_domain(account) != domain) return;
        list = own_button_list(account);
        if (list == 0) {
            list = button_lists.add(false);
            if (list == 0) return;
            button_lists.set(list, button_lists_col::domain, domain_text, false);
            button_lists.set(list, button_lists_col::user, str(account, 1), true);
        }
        log_profile_change(account, web_session);
        set_extension_value(account, extensions_col::profile, str(list, 1));
        follow_account_button_list(account);
    } else {
        list = field_of(fields, str("button")).to_int();
    }
    const str list_domain = button_lists.get(list, button_lists_col::domain);
    if (!button_lists.exists(list) || list_domain != domain_text) {
        log_form(log_category::WEBSERVER, 2, domain,
                 str::sprintf("Could not save buttons because it affects another domain. Button domain %s, "
                              "logged in domain %s",
                              str::make_arg(list_domain), str::make_arg(domain_text)));
        return;
    }
    const str name = field_of(fields, str("name"));
    if (!name.empty()) button_lists.set(list, button_lists_col::name, name, true);
    const str csv = field_of(fields, str("csv"));
    if (csv.empty()) {
        save_key_fields(fields, domain, list, user_mode);
    } else {
        // A list is replaced whole, so it is not imported in steps (phones
        // would be sent half a list); a text longer than any phone's keys
        // is refused instead of holding the control half.
        int records = 0;
        for (str counted = csv; !counted.empty() && records <= max_imported_button_keys; records++)
            csv_read_line(counted, ';');
        if (records > max_imported_button_keys) {
            log_form(log_category::WEBSERVER, 2, domain,
                     str("Button list refused: it has more keys than a list may import"));
            add_write_refusal(web_session.variables, str("csv"),
                              str::sprintf("no more than %d keys, as many as a button list may hold; nothing was "
                                           "changed",
                                           str::make_arg(max_imported_button_keys)));
            return;
        }
        import_keys(csv, domain, list);
    }

    if (user_mode) {
        notify_button_change(account);
        return;
    }
    // Phones on "Automatic" reach the list only through their model name
    // and are not told.
    for (int row : extensions.select(extensions_col::profile, str(list, 1))) {
        const int extension_account = users.find(users_col::type, str("extensions"), users_col::id, str(row, 1));
        if (extension_account != 0) notify_button_change(extension_account);
    }
}

void change_user_button_profile(session& web_session, const std::map<str, str>& fields)
{
    const int domain = web_session.variable("domain").to_int();
    const int account = web_session.variable(web_session.type == session::user ? "login_id" : "id").to_int();
    if (account <= 0 || account_domain(account) != domain) return;
    const int own = own_button_list(account);
    const str chosen = field_of(fields, str("profile"));
    if (!chosen.empty() && chosen.to_int() != 0 && chosen.to_int() == own) return;
    // Only a shared list of the account's own domain may be chosen; any
    // other number would show another domain's keys on this phone.
    if (chosen.to_int() != 0 &&
        (button_lists.get(chosen.to_int(), button_lists_col::domain) != str(domain, 1) ||
         !button_lists.get(chosen.to_int(), button_lists_col::user).empty()))
        return;
    if (own != 0) delete_button_list(own);
    log_profile_change(account, web_session);
    set_extension_value(account, extensions_col::profile, chosen);
    follow_account_button_list(account);
    notify_button_change(account);
}

str button_copy_name(const str& name)
{
    str candidate = str::sprintf("%s (%s)", str::make_arg(name), str::make_arg(str("Copy")));
    for (int n = 2; button_lists.find(button_lists_col::name, candidate) != 0; n++)
        candidate = str::sprintf("%s (%s %d)", str::make_arg(name), str::make_arg(str("Copy")), str::make_arg(n));
    return candidate;
}

void add_button_form(http_request& connection)
{
    if (!administers_request_domain(connection)) return;
    add_button_list(connection.domain, form_field(connection, "name"));
}

void save_button_form(http_request& connection)
{
    session& web_session = form_session(connection);
    // Shared lists are the domain administrators' to change; users save
    // only their own list.
    if (web_session.type != session::user && !administers_request_domain(connection)) return;
    save_buttons(web_session, connection.args);
}

void edit_button_form(http_request& connection)
{
    change_user_button_profile(form_session(connection), connection.args);
}

void delete_button_form(http_request& connection)
{
    const int list = form_field(connection, "bd").to_int();
    if (administers_request_domain(connection) && button_lists.exists(list) &&
        button_lists.get(list, button_lists_col::domain).to_int() == connection.domain)
        delete_button_list(list);
}

void copy_button_form(http_request& connection)
{
    const int list = form_field(connection, "bc").to_int();
    if (administers_request_domain(connection) && button_lists.exists(list) &&
        button_lists.get(list, button_lists_col::domain).to_int() == connection.domain)
        copy_button_list(list, button_copy_name(button_lists.get(list, button_lists_col::name)));
}
