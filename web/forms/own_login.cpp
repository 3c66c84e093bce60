// The super administrator's own sign-in card; see own_login.h.
#include "web/forms/own_login.h"

#include <cstdio>

#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "pbx/accounts/administrator_names.h"
#include "pbx/accounts/passwords.h"
#include "runtime/log/log.h"
#include "runtime/log/syslog.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "server/settings.h"
#include "server/startup.h"
#include "web/forms/forms_internal.h"
#include "web/forms/system_forms.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/session.h"

namespace {

str posted(const http_request& connection, const char* name)
{
    const auto found = connection.args.find(str(name));
    return found == connection.args.end() ? str() : found->second;
}

// What refuses the new name: the list's administrators sign in by name at
// the same form, and the super administrator's name is tried first there,
// so a name they hold would lock one of them out.
str name_refusal(const str& name) REQUIRES(ctrl_run_mutex)
{
    if (name.contains(' ') || name.contains('\t')) return str("a login name holds no blanks");
    if (master_login_name_taken(name)) return str("another administrator signs in with this name");
    return str();
}

str password_choice_refusal(const str& password, const str& repeated)
{
    if (password != repeated) return str("the two new passwords are not the same");
    if (check_password_strength(password)) return str();
    const char* refusal = password_refusal(password);
    return str(refusal != nullptr ? refusal : "the password policy takes no empty password");
}

}  // namespace

void own_login_form(http_request& connection)
{
    session& web_session = form_session(connection);
    if (web_session.type != session::super_admin) return;
    const str current = posted(connection, "own_current");
    const str name = posted(connection, "own_name").trim(str(" \t\r\n"));
    const str password = posted(connection, "own_password");
    const str repeated = posted(connection, "own_password2");
    const str stored_name = ctrl_read_registry(setting::pw_user);

    // The current password is a guess like any sign-in while the guard
    // holds the name: right or wrong, it is refused and counted.
    const str guard_key = login_guard_key(stored_name, request_host(connection));
    const bool held = login_held(connection, guard_key);
    const str stored = ctrl_read_registry(setting::pw_pass);
    if (held || current.empty() || stored.empty() || !equal_constant_time(stored, md5_hex(current))) {
        if (!current.empty()) count_failed_login(connection, guard_key, 0);
        refuse_page_field(web_session, 0, "reg_admins.htm", str("own_current"),
                          str("the current password is not right"));
        return;
    }
    count_right_login(connection, guard_key);

    const bool new_name = !name.empty() && name != stored_name;
    const bool new_password = !password.empty() || !repeated.empty();
    const str refused_name = new_name ? name_refusal(name) : str();
    const str refused_password = new_password ? password_choice_refusal(password, repeated) : str();
    if (!refused_name.empty()) refuse_page_field(web_session, 0, "reg_admins.htm", str("own_name"), refused_name);
    if (!refused_password.empty())
        refuse_page_field(web_session, 0, "reg_admins.htm", str("own_password"), refused_password);
    if (!refused_name.empty() || !refused_password.empty()) return;
    if (!new_name && !new_password) {
        web_session.variables[str("write_done")] = str("Nothing was changed: the name and the password are as before.");
        return;
    }

    const str from = ip_to_text(connection.conn.get_peer().address, true);
    if (new_name) {
        ctrl_write_registry(setting::pw_user, name, false);
        const str text = str::sprintf("Administrator login name changed from \"%s\" to \"%s\" from %s",
                                      str::make_arg(stored_name), str::make_arg(name), str::make_arg(from));
        log_form(log_category::APP, 0, 0, text);
        write_syslog(text);
    }
    if (new_password) set_master_password(password, from);
    if (!save_registry()) {
        log_form(log_category::GENERAL, 1, 0, str("Could not write the settings file"));
        tell_not_saved(connection, str("Your name and password"));
        return;
    }
    // The first start's file holds a password that no longer signs in.
    if (new_password) std::remove(admin_password_file);
    web_session.variables[str("write_done")] =
        str(new_name && new_password ? "Your login name and password were changed; your other sessions were signed out."
            : new_password           ? "Your password was changed; your other sessions were signed out."
                                     : "Your login name was changed; your other sessions were signed out.");
}
