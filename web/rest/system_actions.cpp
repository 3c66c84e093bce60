// Numbers, localization and the small system actions.
#include "web/rest/system_actions.h"

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "clients/email_sending.h"
#include "web/forms/system_forms.h"
#include "web/pages/timezone_options.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/dictionary_sync.h"
#include "runtime/sync/boundary.h"
#include "web/server/session.h"

namespace {

// Aliases this long, or written with a leading '+', are public numbers
// rather than extensions.
constexpr int longest_extension_name = 5;

// A system administrator's call with the one method the action takes; any
// other caller is refused and any other method answered as unsupported.
bool system_admin_call(http_request& connection, const rest_call& call, const char* method,
                       const char* description) REQUIRES(ctrl_run_mutex)
{
    if (!admit_system_admin(connection)) return false;
    if (call.method != method) {
        rest_unsupported(connection, description, true);
        return false;
    }
    return true;
}

}  // namespace

str language_list_json(int setting_number)
{
    if (setting_number < 0 || setting_number >= registry_count) return str("[]");
    str items;
    const str value = ctrl_read_registry(static_cast<setting>(setting_number));
    for (int i = 0;; i++) {
        const str word = value.field(i, ' ');
        if (word.empty()) break;
        if (!items.empty()) items += ",";
        items += str::sprintf("%j", str::make_arg(word));
    }
    return str("[") + items + str("]");
}

void rest_system_numbers(http_request& connection, const rest_call& call)
{
    if (!system_admin_call(connection, call, "GET", "domain admins")) return;
    const domain_reader reader = rest_reader(connection);
    str items;
    for (int row = user_alias.first(); row != 0; row = user_alias.next(row)) {
        const str name = user_alias.get(row, user_alias_col::name);
        if ((name.empty() || name[0] != '+') && name.length() <= longest_extension_name) continue;
        if (!reader.reaches_domain(user_alias.get(row, user_alias_col::domain).to_int())) continue;
        if (!items.empty()) items += ",";
        items += str::sprintf("{\"domain\":%j,\"number\":%j,\"display\":%j,\"cnam\":%j}",
                              str::make_arg(domain_name(user_alias.get(row, user_alias_col::domain).to_int())),
                              str::make_arg(name), str::make_arg(user_alias.get(row, user_alias_col::display)),
                              str::make_arg(user_alias.get(row, user_alias_col::text)));
    }
    rest_reply(connection, str("[") + items + str("]"));
}

void rest_system_localization(http_request& connection, const rest_call& call)
{
    if (call.method != "GET") {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    rest_reply(connection,
               str::sprintf("{\"ivr\":%s,\"tone\":%s,\"web\":%s,\"zones\":%s}",
                            str::make_arg(language_list_json(number_of(setting::languages_audio))),
                            str::make_arg(language_list_json(number_of(setting::languages_tones))),
                            str::make_arg(language_list_json(number_of(setting::languages_web))),
                            str::make_arg(get_timezone_list())));
}

void rest_system_synckvir(http_request& connection, const rest_call& call)
{
    if (!system_admin_call(connection, call, "POST", "")) return;
    if (system_form_hooks.redirect_register_all) system_form_hooks.redirect_register_all();
    else log_web(4, 0, str("Registering the MAC list with the redirect services is not available"));
    rest_reply(connection, str("true"));
}

rest_provisioning_duties rest_provisioning_hooks;
VANTREL_BOUNDARY(rest_provisioning_hooks, setup_phones)

void rest_system_prov_phones(http_request& connection, const rest_call& call)
{
    if (!rest_provisioning_hooks.setup_phones) {
        rest_not_found(connection);
        return;
    }
    rest_provisioning_hooks.setup_phones(connection, call.method, call.body);
}

void rest_system_testemail(http_request& connection, const rest_call& call)
{
    if (!system_admin_call(connection, call, "POST", "")) return;
    const json body(call.body);
    const mail_outcome outcome =
        send_text_email(ctrl_read_registry(setting::email_list_performance), body.member_string(str("subject")),
                        body.member_string(str("body")), str());
    // A mail that went nowhere is not answered as sent.
    if (!outcome) {
        rest_changed_nothing(connection, rest_unchanged::bad_value,
                             str::sprintf("no test mail was sent: %S", str::make_arg(mail_refusal_text(outcome.refusal))));
        return;
    }
    rest_reply(connection, str("true"));
}

void rest_system_editlang(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    // Credentials without a session read "false" and leave nothing behind.
    const bool bound = !connection.session_id.empty() && session_exists(connection.session_id);
    if (call.method == "GET") {
        const bool on = bound && get_session(connection.session_id).variable("editmode") == "true";
        rest_reply(connection, str(on ? "true" : "false"));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        const bool on = json(call.body).member_string(str("editmode")) == "true";
        if (bound) get_session(connection.session_id).variables[str("editmode")] = str(on ? "true" : "false");
        // The fetch replaces every text: only the super administrator's
        // edit mode asks for it.
        if (bound && on && may_change_dictionary(get_session(connection.session_id).role()))
            request_latest_dictionary();
        rest_reply(connection, str("true"));
        return;
    }
    rest_unsupported(connection, "", true);
}
