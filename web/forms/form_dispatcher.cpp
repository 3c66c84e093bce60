// The form dispatcher: the ordered table of action keys with their field
// tests and gates, the check that a changing action came from a page of
// this server, and the common reply.
#include "web/forms/form_dispatcher.h"

#include "core/pattern/quoted_string.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "web/forms/account_creation.h"
#include "web/forms/account_forms.h"
#include "web/forms/address_book_forms.h"
#include "web/forms/audio_forms.h"
#include "web/forms/bulk_update.h"
#include "web/forms/button_forms.h"
#include "web/forms/conference_forms.h"
#include "web/forms/dial_plan_forms.h"
#include "web/forms/domain_forms.h"
#include "web/forms/emergency_locations.h"
#include "web/forms/forms_internal.h"
#include "web/forms/message_forms.h"
#include "web/forms/list_actions.h"
#include "web/forms/selected_rows.h"
#include "web/forms/system_forms.h"
#include "web/forms/trunk_forms.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/page_serving.h"
#include "web/server/session.h"

namespace {

enum class field_test { named, exact };
enum class gate { none, admin, trunks, dial_plans, accounts };

struct action_key {
    const char* key;
    field_test test;
    gate required;
    // Only chooses what the page shows (session variables); a link may
    // carry it. Every other action changes stored state.
    bool view_only;
    // Null while the action belongs to a feature not built yet: the key
    // then falls through to the next one.
    void (*action)(http_request& connection);
};

using ft = field_test;
using gt = gate;

// The order of testing is the contract with the pages: a form may carry
// several keys and only the first that matches counts.
const action_key action_keys[] = {
    {"save", ft::named, gt::admin, false, save_settings_form},
    {"savetar", ft::named, gt::admin, false, save_tar_form},
    {"savepnp", ft::named, gt::admin, false, save_pnp_form},
    {"syncmacs", ft::named, gt::admin, false, sync_macs_form},
    {"importcert", ft::named, gt::admin, false, import_certificate_form},
    {"importdomain", ft::named, gt::admin, false, import_domain_form},
    {"swupdate", ft::named, gt::admin, false, software_update_form},
    {"savemoh", ft::named, gt::admin, false, save_moh_form},
    {"newmoh", ft::named, gt::admin, true, new_moh_form},
    {"editmoh", ft::exact, gt::admin, true, edit_moh_form},
    {"saveaudio", ft::named, gt::admin, false, save_audio_form},
    {"restart", ft::named, gt::admin, false, restart_form},
    {"upload", ft::named, gt::admin, false, upload_form},
    {"dump", ft::named, gt::admin, false, dump_form},
    {"quickdump", ft::named, gt::admin, false, quick_dump_form},
    {"templates", ft::named, gt::none, false, templates_form},
    {"translation", ft::named, gt::none, false, translation_form},
    {"adddialplan", ft::named, gt::dial_plans, false, add_dial_plan_form},
    {"addtrunk", ft::named, gt::trunks, false, add_trunk_form},
    {"setrates", ft::named, gt::trunks, false, set_rates_form},
    {"addbutton", ft::named, gt::none, false, add_button_form},
    {"addconf", ft::named, gt::none, false, add_conference_form},
    {"searchadrbook", ft::named, gt::none, true, search_adrbook_form},
    {"activesync", ft::named, gt::none, false, activesync_form},
    {"addadrbook", ft::named, gt::none, false, add_adrbook_form},
    {"loadadrbook", ft::named, gt::none, false, load_adrbook_form},
    {"deletetrunk", ft::named, gt::trunks, false, delete_trunk_form},
    {"deletewav", ft::named, gt::none, false, delete_wav_form},
    {"clear_wavcache", ft::named, gt::admin, false, clear_wav_cache_form},
    {"clear_callport", ft::named, gt::admin, false, clear_call_port_form},
    {"write_file", ft::named, gt::none, false, write_file_form},
    {"deletepic", ft::named, gt::none, false, delete_picture_form},
    {"deletecert", ft::named, gt::admin, false, delete_certificate_form},
    {"editaccount", ft::named, gt::none, false, edit_account_form},
    {"bulkupdate", ft::exact, gt::accounts, false, bulk_update_form},
    {"editfiles", ft::named, gt::none, false, edit_files_form},
    {"addacc", ft::named, gt::accounts, false, add_account_form},
    {"editdomain", ft::named, gt::none, false, edit_domain_form},
    {"savedial", ft::named, gt::dial_plans, false, save_dial_plan_form},
    {"savetrunk", ft::named, gt::trunks, false, save_trunk_text_form},
    {"savebutton", ft::named, gt::none, false, save_button_form},
    {"editbutton", ft::named, gt::none, false, edit_button_form},
    {"addreg", ft::named, gt::none, false, add_registration_form},
    {"sendim", ft::named, gt::none, false, send_im_form},
    {"clearlog", ft::exact, gt::admin, false, clear_log_form},
    {"clearreg", ft::exact, gt::none, false, clear_registrations_form},
    {"welcome", ft::exact, gt::none, false, welcome_email_form},
    {"testemail", ft::exact, gt::admin, false, test_email_form},
    {"checksync", ft::exact, gt::none, false, check_sync_form},
    {"trunkdel", ft::exact, gt::trunks, false, trunk_list_delete_form},
    // The trunk list's REGISTER link: it changes no stored state.
    {"trunkreg", ft::exact, gt::trunks, true, trunk_reregister_form},
    {"adrbookdel", ft::exact, gt::none, false, delete_adrbook_entry_form},
    {"domaindel", ft::exact, gt::admin, false, delete_domain_name_form},
    {"gotodomain", ft::exact, gt::admin, true, go_to_domain_form},
    {"domainedit", ft::exact, gt::admin, true, domain_edit_form},
    {"dialplanedit", ft::exact, gt::dial_plans, true, edit_dial_plan_form},
    {"dialplandel", ft::exact, gt::dial_plans, false, delete_dial_plan_form},
    {"dialentrydel", ft::exact, gt::dial_plans, false, delete_dial_plan_entry_form},
    {"bd", ft::exact, gt::none, false, delete_button_form},
    {"send_cdr", ft::exact, gt::none, false, send_cdr_form},
    // Only sets the queue the ACD views of the session show.
    {"sq", ft::exact, gt::none, true, choose_queue_form},
    {"addaccess", ft::exact, gt::admin, false, add_access_form},
    {"da", ft::exact, gt::admin, false, delete_access_form},
    {"bc", ft::exact, gt::none, false, copy_button_form},
    {"msgdel", ft::exact, gt::none, false, delete_message_form},
    {"msgread", ft::exact, gt::none, false, read_message_form},
    {"pagedel", ft::exact, gt::none, false, delete_page_form},
    {"playpage", ft::exact, gt::accounts, false, play_page_form},
    {"delete_conf", ft::exact, gt::none, false, delete_conference_form},
    // Downloads of a booking's calendar entry and recording: they change
    // nothing, so the list links to them.
    {"sched_conf", ft::exact, gt::none, true, conference_calendar_form},
    {"load_conf", ft::exact, gt::none, true, conference_recording_form},
    {"delete_call", ft::exact, gt::none, false, delete_call_form},
    {"delete_selected", ft::named, gt::accounts, false, delete_selected_form},
    {"reboot_selected", ft::named, gt::accounts, false, reboot_selected_form},
    {"disable_selected", ft::named, gt::accounts, false, disable_selected_form},
    {"enable_selected", ft::named, gt::accounts, false, enable_selected_form},
    {"delete_trunks", ft::named, gt::trunks, false, delete_trunks_form},
    {"disable_trunks", ft::named, gt::trunks, false, disable_trunks_form},
    {"enable_trunks", ft::named, gt::trunks, false, enable_trunks_form},
    {"delete_address", ft::named, gt::none, false, delete_address_form},
    {"white_list", ft::named, gt::none, false, white_list_form},
    {"black_list", ft::named, gt::none, false, black_list_form},
    {"clear_reg", ft::named, gt::none, false, clear_reg_form},
    {"remove_cellphone", ft::named, gt::none, false, remove_cellphone_form},
    {"remove_email", ft::named, gt::none, false, remove_email_form},
    {"remove_mac", ft::named, gt::none, false, remove_mac_form},
    {"delete_voicemail", ft::named, gt::none, false, delete_voicemail_form},
    {"delete_domain_message", ft::exact, gt::accounts, false, delete_domain_message_form},
    {"delete_recording", ft::named, gt::accounts, false, delete_recording_form},
    {"delete_outbound", ft::named, gt::accounts, false, delete_outbound_form},
    {"reset_outbound", ft::named, gt::accounts, false, reset_outbound_form},
    {"edit_texts", ft::named, gt::admin, false, edit_texts_form},
    {"delete_dialplan", ft::named, gt::accounts, false, delete_dialplan_form},
    {"delete_domain", ft::named, gt::admin, false, delete_domain_form},
    {"domain_log_level", ft::named, gt::none, false, domain_log_level_form},
    {"deletemoh", ft::named, gt::admin, false, delete_moh_form},
    {"deleteaudio", ft::named, gt::admin, false, delete_audio_form},
    {"deleteloc", ft::named, gt::accounts, false, delete_locations_form},
    {"acc_action", ft::exact, gt::accounts, false, account_action_form},
    {"addob", ft::named, gt::none, false, add_outbound_form},
    {"setloc", ft::named, gt::none, false, set_location_form},
    {"addloc", ft::named, gt::none, false, add_location_form},
};

bool non_empty_field(const http_request& connection, const str& name)
{
    const auto found = connection.args.find(name);
    return found != connection.args.end() && !found->second.empty();
}

// Settings 179 to 181 keep the domain's trunks, dial plans and accounts to
// the system's administrators when they are "false".
bool domain_admin_allowed(const http_request& connection, setting which) REQUIRES(ctrl_run_mutex)
{
    if (form_is_admin(connection)) return true;
    const session& web_session = form_session(connection);
    if (web_session.type != session::domain_admin) return false;
    return ctrl_read_registry(which) != "false";
}

bool gate_passes(const http_request& connection, gate required) REQUIRES(ctrl_run_mutex)
{
    switch (required) {
    case gate::none:
        return true;
    case gate::admin:
        return form_is_admin(connection);
    case gate::trunks:
        return can_edit_trunks(connection);
    case gate::dial_plans:
        return can_edit_dial_plans(connection);
    case gate::accounts:
        return can_edit_accounts(connection);
    }
    return false;
}

str request_method(const http_request& connection)
{
    return connection.headers.field(0, ' ');
}

// A browser names the page a request came from in Origin; one of another
// host means a page of another site, whatever cookie it sent along.
bool origin_is_this_host(const http_request& connection)
{
    const str origin = str::find_header_value(connection.headers, str("Origin"), ':', whitespace_str);
    if (origin.empty()) return true;
    const int scheme_end = origin.find("://");
    if (scheme_end < 0) return false;
    const str origin_host = origin.midstr(scheme_end + 3).field(0, '/');
    const str host = str::find_header_value(connection.headers, str("Host"), ':', whitespace_str);
    return !host.empty() && origin_host.equals_nocase(host);
}

// A change is made only for a POST that carries the session's anti-forgery
// token (a one-request login's credentials, checked by the router, stand in
// for it), so that a link or a page of another site cannot make one.
bool request_may_change(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    if (request_method(connection) != "POST" || !origin_is_this_host(connection)) return false;
    const session& web_session = form_session(connection);
    if (web_session.variable("request_credentials") == "true") return true;
    return request_token_matches(connection, web_session);
}

// Set by an action that sent its own answer; reset for every request.
bool answered_by_action GUARDED_BY(ctrl_run_mutex) = false;

const action_key* matching_key(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    bool may_change = false;
    bool change_checked = false;
    for (const action_key& entry : action_keys) {
        if (entry.action == nullptr) continue;
        const bool present = entry.test == field_test::exact ? form_has_exact_field(connection, entry.key)
                                                             : form_has_field(connection, entry.key);
        if (!present || !gate_passes(connection, entry.required)) continue;
        if (!entry.view_only) {
            if (!change_checked) {
                may_change = request_may_change(connection);
                change_checked = true;
            }
            if (!may_change) {
                log_form(log_category::WEBSERVER, 4, connection.domain,
                         str::sprintf("Form action %s without a POST of this session's page ignored",
                                      str::make_arg(str(entry.key))));
                continue;
            }
        }
        return &entry;
    }
    return nullptr;
}

}  // namespace

bool form_has_field(const http_request& connection, const char* name)
{
    const str field(name);
    return non_empty_field(connection, field) || non_empty_field(connection, field + str(".x"));
}

bool form_has_exact_field(const http_request& connection, const char* name)
{
    return non_empty_field(connection, str(name));
}

bool can_edit_trunks(const http_request& connection)
{
    return domain_admin_allowed(connection, setting::trunk_dom_admin);
}

bool can_edit_dial_plans(const http_request& connection)
{
    return domain_admin_allowed(connection, setting::dp_dom_admin);
}

bool can_edit_accounts(const http_request& connection)
{
    return domain_admin_allowed(connection, setting::ac_dom_admin);
}

void action_answered_request()
{
    answered_by_action = true;
}

void post_file(http_request& connection, const str& page)
{
    answered_by_action = false;
    if (session_exists(connection.session_id)) {
        const uint64_t failed_before = table::failed_writes();
        if (const action_key* entry = matching_key(connection)) entry->action(connection);
        // An action deep below the form may fail to write a row without a
        // way to tell the page; the page must not look saved all the same.
        // A notice the action gave itself is more precise and stays.
        if (table::failed_writes() != failed_before && session_exists(connection.session_id) &&
            form_session(connection).variable("write_refused").empty())
            tell_not_saved(connection, str("The change"));
    }
    if (answered_by_action) return;
    str answer = page;
    if (answer.empty()) answer = form_session(connection).variable("reg_link");
    serve_page(connection, answer, str(), connection.domain, connection.user);
}

std::vector<const char*> form_action_keys()
{
    std::vector<const char*> keys;
    for (const action_key& entry : action_keys) keys.push_back(entry.key);
    return keys;
}
