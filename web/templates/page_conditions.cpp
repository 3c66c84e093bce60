// Page conditions; see page_conditions.h. The table is compared in order and
// the first name that matches answers.
#include "web/templates/page_conditions.h"

#include "db/schema.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

enum class rule {
    administrator,         // a live session of type 0 or 1
    super_administrator,   // a live session of type 0
    system_administrator,  // a live session of type 1
    single_domain,         // one domain, not named "localhost"
    always,
    never,
    not_true,              // the setting is not "true"
    user_opt_in,           // the setting is "true", or a live session that is not a user
    user_opt_out,          // the setting is not "false", or a live session that is not a user
    admin_opt_out,         // the setting is not "false", or a live administrator session
    is_exit,               // the setting is "exit"
    not_exit,              // the setting is not "exit"
};

struct condition {
    const char* name;
    rule answer;
    setting which;
};

// The named conditions in the order names are compared. The last groups
// describe the system the interface runs on: fixed when it is built.
const condition conditions[] = {
    {"root", rule::administrator, setting::http_content},
    {"super_admin", rule::super_administrator, setting::http_content},
    {"system_admin", rule::system_administrator, setting::http_content},
    {"localhost", rule::single_domain, setting::http_content},
    {"soap", rule::always, setting::http_content},
    {"cdr", rule::always, setting::http_content},
    {"recording", rule::always, setting::http_content},
    {"adhocrec", rule::always, setting::http_content},
    {"rates", rule::always, setting::http_content},
    {"lync", rule::always, setting::http_content},
    {"crm", rule::always, setting::http_content},
    {"wrtc", rule::always, setting::http_content},
    {"fax", rule::always, setting::http_content},
    {"barge", rule::always, setting::http_content},
    {"gateway", rule::always, setting::http_content},
    {"external", rule::always, setting::http_content},
    {"email_global", rule::not_true, setting::email_global},
    {"cdr_url_global", rule::not_true, setting::cdr_url_global},
    {"usr_change_watch", rule::user_opt_in, setting::usr_change_watch},
    {"usr_change_sippass", rule::user_opt_out, setting::usr_change_sippass},
    {"usr_change_webpass", rule::user_opt_out, setting::usr_change_webpass},
    {"usr_change_iac", rule::user_opt_out, setting::usr_change_iac},
    {"usr_change_cfnat", rule::user_opt_out, setting::usr_change_cfnat},
    {"usr_change_mbe", rule::user_opt_out, setting::usr_change_mbe},
    {"usr_change_tumpu", rule::user_opt_out, setting::usr_change_tumpu},
    {"usr_change_mnom", rule::user_opt_out, setting::usr_change_mnom},
    {"usr_change_mea", rule::user_opt_out, setting::usr_change_mea},
    {"usr_change_sammbe", rule::user_opt_out, setting::usr_change_sammbe},
    {"usr_change_asam", rule::user_opt_out, setting::usr_change_asam},
    {"usr_change_adrbook", rule::user_opt_out, setting::usr_change_adrbook},
    {"passedit", rule::user_opt_out, setting::perm_sip_pass},
    {"trunks", rule::admin_opt_out, setting::trunk_dom_admin},
    {"dialplans", rule::admin_opt_out, setting::dp_dom_admin},
    {"accounts", rule::admin_opt_out, setting::ac_dom_admin},
    // What the Backup tab's restart does: end the server, or reboot the
    // machine it runs on.
    {"restart_exits", rule::is_exit, setting::reboot_action},
    {"restart_reboots", rule::not_exit, setting::reboot_action},
    {"linux", rule::always, setting::http_content},
    {"not_mini", rule::always, setting::http_content},
    {"filelog", rule::always, setting::http_content},
    {"thirdparty", rule::always, setting::http_content},
    {"windows", rule::never, setting::http_content},
    {"sheeva", rule::never, setting::http_content},
};

bool single_domain() REQUIRES(ctrl_run_mutex)
{
    return domains.size() == 1 && domain_alias.find(domain_alias_col::name, str("localhost")) == 0;
}

}  // namespace

bool page_condition(const http_request& request, const str& name, const str&)
{
    for (const condition& entry : conditions) {
        if (name != entry.name) continue;
        const bool live = session_exists(request.session_id);
        const session::session_t type = live ? get_session(request.session_id).type : session::not_logged_in;
        switch (entry.answer) {
        case rule::administrator: return live && session::is_admin(type);
        case rule::super_administrator: return live && type == session::super_admin;
        case rule::system_administrator: return live && type == session::system_admin;
        case rule::single_domain: return single_domain();
        case rule::always: return true;
        case rule::never: return false;
        case rule::not_true: return ctrl_read_registry(entry.which) != "true";
        case rule::is_exit: return ctrl_read_registry(entry.which) == "exit";
        case rule::not_exit: return ctrl_read_registry(entry.which) != "exit";
        case rule::user_opt_in: return ctrl_read_registry(entry.which) == "true" || (live && type != session::user);
        case rule::user_opt_out: return ctrl_read_registry(entry.which) != "false" || (live && type != session::user);
        case rule::admin_opt_out:
            return ctrl_read_registry(entry.which) != "false" || (live && session::is_admin(type));
        }
    }
    return false;
}
