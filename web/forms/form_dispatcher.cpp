// The form dispatcher: the ordered table of action keys with their field
// tests and gates, the check that a changing action came from a page of
// this server, and the common reply.
#include "web/forms/form_dispatcher.h"

#include "core/pattern/quoted_string.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_reader.h"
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
#include "web/forms/own_login.h"
#include "web/forms/list_actions.h"
#include "web/forms/selected_rows.h"
#include "web/forms/system_forms.h"
#include "web/forms/trunk_forms.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/login.h"
#include "web/server/page_serving.h"
#include "web/server/session.h"
#include "web/server/system_admin_faces.h"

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
    // What the page says after the change worked, unless the action gave
    // words of its own; null where the page itself tells the outcome.
    const char* done;
};

using ft = field_test;
using gt = gate;

// The order of testing is the contract with the pages: a form may carry
// several keys and only the first that matches counts.
const action_key action_keys[] = {
    {"save", ft::named, gt::admin, false, save_settings_form, "Saved."},
    // The super administrator's own name and password; the action says
    // itself what it changed.
    {"ownlogin", ft::named, gt::admin, false, own_login_form, nullptr},
    {"savetar", ft::named, gt::admin, false, save_tar_form, nullptr},
    {"savepnp", ft::named, gt::admin, false, save_pnp_form, "Saved."},
    {"syncmacs", ft::named, gt::admin, false, sync_macs_form, "The phones' addresses were sent to the redirect services."},
    {"importcert", ft::named, gt::admin, false, import_certificate_form, nullptr},
    {"importdomain", ft::named, gt::admin, false, import_domain_form, nullptr},
    // Says itself whether the update started.
    {"swupdate", ft::named, gt::admin, false, software_update_form, nullptr},
    {"savemoh", ft::named, gt::admin, false, save_moh_form, "Saved."},
    {"newmoh", ft::named, gt::admin, true, new_moh_form, nullptr},
    {"editmoh", ft::exact, gt::admin, true, edit_moh_form, nullptr},
    {"saveaudio", ft::named, gt::admin, false, save_audio_form, "Saved."},
    {"restart", ft::named, gt::admin, false, restart_form, nullptr},
    {"upload", ft::named, gt::admin, false, upload_form, "The file was stored."},
    {"dump", ft::named, gt::admin, false, dump_form,
     "The memory report and the live blocks were written to the folder dump of the working folder."},
    {"quickdump", ft::named, gt::admin, false, quick_dump_form,
     "The memory report was written to a new file in the folder dump of the working folder."},
    {"templates", ft::named, gt::none, false, templates_form, "Saved."},
    {"translation", ft::named, gt::none, false, translation_form, "Saved."},
    {"adddialplan", ft::named, gt::dial_plans, false, add_dial_plan_form, "Saved."},
    {"addtrunk", ft::named, gt::trunks, false, add_trunk_form, "Saved."},
    {"setrates", ft::named, gt::trunks, false, set_rates_form, "Saved."},
    {"addbutton", ft::named, gt::none, false, add_button_form, "Saved."},
    {"addconf", ft::named, gt::none, false, add_conference_form, "Saved."},
    {"searchadrbook", ft::named, gt::none, true, search_adrbook_form, nullptr},
    {"activesync", ft::named, gt::none, false, activesync_form, "The synchronisation has started."},
    {"addadrbook", ft::named, gt::none, false, add_adrbook_form, "Saved."},
    {"loadadrbook", ft::named, gt::none, false, load_adrbook_form, nullptr},
    {"deletetrunk", ft::named, gt::trunks, false, delete_trunk_form, "Deleted."},
    {"deletewav", ft::named, gt::none, false, delete_wav_form, "Deleted."},
    {"clear_wavcache", ft::named, gt::admin, false, clear_wav_cache_form, "Cleared."},
    {"clear_callport", ft::named, gt::admin, false, clear_call_port_form, "Cleared."},
    {"reset_ip_cache", ft::named, gt::admin, false, reset_ip_cache_form, "Cleared."},
    {"write_file", ft::named, gt::none, false, write_file_form, nullptr},
    {"deletepic", ft::named, gt::none, false, delete_picture_form, "Deleted."},
    {"deletecert", ft::named, gt::admin, false, delete_certificate_form, "Deleted."},
    {"editaccount", ft::named, gt::none, false, edit_account_form, "Saved."},
    {"bulkupdate", ft::exact, gt::accounts, false, bulk_update_form, nullptr},
    {"editfiles", ft::named, gt::none, false, edit_files_form, "Saved."},
    {"addacc", ft::named, gt::accounts, false, add_account_form, "Saved."},
    {"editdomain", ft::named, gt::none, false, edit_domain_form, "Saved."},
    {"savedial", ft::named, gt::dial_plans, false, save_dial_plan_form, "Saved."},
    {"savetrunk", ft::named, gt::trunks, false, save_trunk_text_form, "Saved."},
    {"savebutton", ft::named, gt::none, false, save_button_form, "Saved."},
    {"editbutton", ft::named, gt::none, false, edit_button_form, "Saved."},
    {"addreg", ft::named, gt::none, false, add_registration_form, "Saved."},
    {"sendim", ft::named, gt::none, false, send_im_form, nullptr},
    {"clearlog", ft::exact, gt::admin, false, clear_log_form, "Cleared."},
    {"clearreg", ft::exact, gt::none, false, clear_registrations_form, "Cleared."},
    {"welcome", ft::exact, gt::none, false, welcome_email_form, "Sent."},
    {"testemail", ft::exact, gt::admin, false, test_email_form, "Sent."},
    {"checksync", ft::exact, gt::none, false, check_sync_form, "Sent."},
    {"trunkdel", ft::exact, gt::trunks, false, trunk_list_delete_form, "Deleted."},
    // The trunk list's REGISTER link: it changes no stored state.
    {"trunkreg", ft::exact, gt::trunks, true, trunk_reregister_form, nullptr},
    {"adrbookdel", ft::exact, gt::none, false, delete_adrbook_entry_form, "Deleted."},
    {"domaindel", ft::exact, gt::admin, false, delete_domain_name_form, "Deleted."},
    {"gotodomain", ft::exact, gt::admin, true, go_to_domain_form, nullptr},
    {"domainedit", ft::exact, gt::admin, true, domain_edit_form, nullptr},
    {"dialplanedit", ft::exact, gt::dial_plans, true, edit_dial_plan_form, nullptr},
    {"dialplandel", ft::exact, gt::dial_plans, false, delete_dial_plan_form, "Deleted."},
    {"dialentrydel", ft::exact, gt::dial_plans, false, delete_dial_plan_entry_form, "Deleted."},
    {"bd", ft::exact, gt::none, false, delete_button_form, "Deleted."},
    {"send_cdr", ft::exact, gt::none, false, send_cdr_form, "Sent."},
    // Only sets the queue the ACD views of the session show.
    {"sq", ft::exact, gt::none, true, choose_queue_form, nullptr},
    {"addaccess", ft::exact, gt::admin, false, add_access_form, "Saved."},
    {"da", ft::exact, gt::admin, false, delete_access_form, "Deleted."},
    {"bc", ft::exact, gt::none, false, copy_button_form, "Copied."},
    {"msgdel", ft::exact, gt::none, false, delete_message_form, "Deleted."},
    {"msgread", ft::exact, gt::none, false, read_message_form, "Saved."},
    {"pagedel", ft::exact, gt::none, false, delete_page_form, "Deleted."},
    {"playpage", ft::exact, gt::accounts, false, play_page_form, "The page is being played."},
    {"delete_conf", ft::exact, gt::none, false, delete_conference_form, "Deleted."},
    // Downloads of a booking's calendar entry and recording: they change
    // nothing, so the list links to them.
    {"sched_conf", ft::exact, gt::none, true, conference_calendar_form, nullptr},
    {"load_conf", ft::exact, gt::none, true, conference_recording_form, nullptr},
    // Says itself whether there was a call to end.
    {"delete_call", ft::exact, gt::none, false, delete_call_form, nullptr},
    {"delete_selected", ft::named, gt::accounts, false, delete_selected_form, "Deleted."},
    {"reboot_selected", ft::named, gt::accounts, false, reboot_selected_form, "Sent."},
    {"disable_selected", ft::named, gt::accounts, false, disable_selected_form, "Saved."},
    {"enable_selected", ft::named, gt::accounts, false, enable_selected_form, "Saved."},
    {"delete_trunks", ft::named, gt::trunks, false, delete_trunks_form, "Deleted."},
    {"disable_trunks", ft::named, gt::trunks, false, disable_trunks_form, "Saved."},
    {"enable_trunks", ft::named, gt::trunks, false, enable_trunks_form, "Saved."},
    {"delete_address", ft::named, gt::none, false, delete_address_form, "Deleted."},
    {"white_list", ft::named, gt::none, false, white_list_form, "Saved."},
    {"black_list", ft::named, gt::none, false, black_list_form, "Saved."},
    {"clear_reg", ft::named, gt::none, false, clear_reg_form, "Cleared."},
    {"remove_cellphone", ft::named, gt::none, false, remove_cellphone_form, "Removed."},
    {"remove_email", ft::named, gt::none, false, remove_email_form, "Removed."},
    {"remove_mac", ft::named, gt::none, false, remove_mac_form, "Removed."},
    {"delete_voicemail", ft::named, gt::none, false, delete_voicemail_form, "Deleted."},
    {"delete_domain_message", ft::exact, gt::accounts, false, delete_domain_message_form, "Deleted."},
    {"delete_recording", ft::named, gt::accounts, false, delete_recording_form, "Deleted."},
    {"delete_outbound", ft::named, gt::accounts, false, delete_outbound_form, "Deleted."},
    {"reset_outbound", ft::named, gt::accounts, false, reset_outbound_form, "Saved."},
    {"edit_texts", ft::named, gt::admin, false, edit_texts_form, "Saved."},
    {"delete_dialplan", ft::named, gt::accounts, false, delete_dialplan_form, "Deleted."},
    {"delete_domain", ft::named, gt::admin, false, delete_domain_form, "Deleted."},
    {"domain_log_level", ft::named, gt::none, false, domain_log_level_form, "Saved."},
    {"deletemoh", ft::named, gt::admin, false, delete_moh_form, "Deleted."},
    {"deleteaudio", ft::named, gt::admin, false, delete_audio_form, "Deleted."},
    {"deleteloc", ft::named, gt::accounts, false, delete_locations_form, "Deleted."},
    {"acc_action", ft::exact, gt::accounts, false, account_action_form, "Saved."},
    {"addob", ft::named, gt::accounts, false, add_outbound_form, "Saved."},
    {"setloc", ft::named, gt::none, false, set_location_form, "Saved."},
    {"addloc", ft::named, gt::none, false, add_location_form, "Saved."},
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

// A system administrator other than the super administrator takes only the
// actions listed for him; every other one is the super administrator's.
bool listed_for_session(const http_request& connection, const char* key) REQUIRES(ctrl_run_mutex)
{
    return form_session(connection).type != session::system_admin ||
           system_admin_face_listed(face_kind::form_action, str(key));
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

// The row his entry says the action takes, found before the action runs:
// one out of his reach is, for the action, not named at all, as a missing
// row would be.
void forget_rows_out_of_reach(http_request& connection, const char* key) REQUIRES(ctrl_run_mutex)
{
    const session& web_session = form_session(connection);
    if (web_session.type != session::system_admin) return;
    const system_admin_face* face = system_admin_face_of(face_kind::form_action, str(key));
    if (face == nullptr || face->row == nullptr) return;
    const auto value_at = [&connection](const char* at) {
        const auto found = connection.args.find(str(at));
        return found == connection.args.end() ? str() : found->second;
    };
    if (!face_row_out_of_reach(*face, value_at, domain_reader(web_session.role()))) return;
    log_form(log_category::WEBSERVER, 4, 0,
             str::sprintf("Form action %s: the row it names is out of this administrator's reach and taken as none",
                          str::make_arg(str(key))));
    connection.args[str(face->row->id_at)] = str();
}

// Set by an action that sent its own answer; reset for every request.
bool answered_by_action GUARDED_BY(ctrl_run_mutex) = false;
// Set by an action whose page tells its outcome in words of its own (an
// upload refused, an import begun); reset for every request.
bool outcome_told_by_page GUARDED_BY(ctrl_run_mutex) = false;

// A change asked by a session that holds a domain the super administrator
// has hidden from it (chosen before he hid it; the router has just taken
// the session out of it), or one that names such a domain. Whatever page
// it is posted to, an action works on the session's domain, so no page is
// exempt.
bool hidden_domain_change(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    return connection.left_hidden_domain || domain_hidden_from(form_session(connection).role(), connection.domain);
}

// The page a changed form sends the browser to: the one it was posted to,
// with the query of its address, which may choose what the page shows.
str page_location(const http_request& connection, const str& page) REQUIRES(ctrl_run_mutex)
{
    const str target = connection.headers.field(1, ' ');
    if (!page.empty() && target.leftstr(1) == "/" && target.leftstr(2) != "//") return target;
    return str("/") + page;
}

// A changing action the session may not take, posted from its page: kept
// so that the page says so instead of showing itself unchanged.
const action_key* gate_refused GUARDED_BY(ctrl_run_mutex) = nullptr;

const action_key* matching_key(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    bool may_change = false;
    bool change_checked = false;
    gate_refused = nullptr;
    for (const action_key& entry : action_keys) {
        if (entry.action == nullptr) continue;
        const bool present = entry.test == field_test::exact ? form_has_exact_field(connection, entry.key)
                                                             : form_has_field(connection, entry.key);
        if (!present) continue;
        if (!gate_passes(connection, entry.required) || !listed_for_session(connection, entry.key)) {
            if (!entry.view_only && gate_refused == nullptr) gate_refused = &entry;
            continue;
        }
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

void page_tells_outcome()
{
    outcome_told_by_page = true;
}

void post_file(http_request& connection, const str& page)
{
    answered_by_action = false;
    outcome_told_by_page = false;
    const action_key* changed = nullptr;
    if (session_exists(connection.session_id)) {
        const uint64_t failed_before = table::failed_writes();
        if (const action_key* entry = matching_key(connection)) {
            if (!entry->view_only && hidden_domain_change(connection)) {
                // The super administrator hid the domain: another
                // administrator who still holds it in his session (chosen
                // before it was hidden) changes nothing in it.
                log_form(log_category::WEBSERVER, 3, connection.domain,
                         str::sprintf("Form action %s refused: the domain is hidden from this administrator",
                                      str::make_arg(str(entry->key))));
                add_write_refusal(form_session(connection).variables, str(), str(hidden_domain_refusal));
                outcome_told_by_page = true;
            } else {
                forget_rows_out_of_reach(connection, entry->key);
                entry->action(connection);
            }
            if (!entry->view_only) changed = entry;
        } else if (gate_refused != nullptr && request_may_change(connection)) {
            // The setting that keeps trunks, dial plans or accounts to the
            // system's administrators, or an administrator's action posted
            // by another session: nothing changed, and the page says so.
            log_form(log_category::WEBSERVER, 4, connection.domain,
                     str::sprintf("Form action %s refused to this session", str::make_arg(str(gate_refused->key))));
            const bool super_only = !listed_for_session(connection, gate_refused->key);
            add_write_refusal(form_session(connection).variables, str(),
                              str(super_only ? "Not changed: only the super administrator may change this."
                                             : "Not changed: only the system's administrators may change this."));
            changed = gate_refused;
            outcome_told_by_page = true;
        }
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
    // A one-request login of a script reads the page in this answer: it
    // has no session to follow a redirect with.
    session& web_session = form_session(connection);
    if (changed != nullptr && web_session.variable("request_credentials") != "true") {
        // A changed form is answered by a redirect, so that reloading the
        // page fetches it again instead of posting the form a second time;
        // what the change did waits in the session for that page.
        const str shown = answer.field(0, '?').trim_left('/');
        keep_form_notice(web_session, shown, outcome_told_by_page ? nullptr : changed->done, connection.args);
        connection.send_see_other(page_location(connection, answer));
        return;
    }
    serve_page(connection, answer, str(), connection.domain, connection.user);
}

std::vector<const char*> form_action_keys()
{
    std::vector<const char*> keys;
    for (const action_key& entry : action_keys) keys.push_back(entry.key);
    return keys;
}
