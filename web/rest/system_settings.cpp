// The system settings resource.
#include "web/rest/system_settings.h"

#include <map>
#include <optional>

#include "core/json/json.h"
#include "db/schema.h"
#include "integrations/failover/failover_monitor.h"
#include "pbx/accounts/administrator_names.h"
#include "pbx/accounts/passwords.h"
#include "runtime/settings/setting_owners.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "web/forms/system_forms.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/session_variable_keywords.h"

namespace {

const char* const hidden_value = "***";

str settings_json(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const int own_row = rest_caller_admin_row(connection);
    const bool super = rest_caller_is_super(connection);
    str items;
    for (int number = 0; number < registry_count; number++) {
        const setting which = static_cast<setting>(number);
        if (which == setting::pw_pass) continue;
        const str name = registry_name(which);
        if (name.empty()) continue;
        str value = ctrl_read_registry(which);
        if (which == setting::pw_user && own_row != 0) value = admins.get(own_row, admins_col::name);
        if (secret_setting(number)) value = str(hidden_value);
        // The credentials of the trusted clients would let him act as the
        // super administrator. (The SNMP community stays readable, as on the
        // settings page: it opens nothing past his reach.)
        else if (!super && which == setting::soap_trusted_ip) value = shown_setting_value(which, value);
        if (!items.empty()) items += ",";
        items += str::sprintf("\"%s\":%j", str::make_arg(name), str::make_arg(value));
    }
    return str("{") + items + str("}");
}

// The value as settings_json showed it to a caller who may not see all of
// it, sent back: no change.
bool shown_unchanged(setting which, const str& value) REQUIRES(ctrl_run_mutex)
{
    const str stored = ctrl_read_registry(which);
    return value != stored && value == shown_setting_value(which, stored);
}

// The setting a member names: none for a name of no setting and for a
// retired number, which has no name to be listed under.
std::optional<setting> named_setting(const str& name)
{
    const std::optional<setting> which = setting_named(name);
    if (!which || registry_name(*which).empty()) return std::nullopt;
    return which;
}

// The first member the caller may not write, with the answer's status
// (403 for rights, 400 for a name of no setting); no name when every one
// may be written. The master login's name and password are the super
// administrator's, or a system administrator's own row through his
// session; the owner table decides every other setting. A member is found
// by its name in any case, so that each spelling of a name meets the same
// rule. A shown "***" and an unchanged value are no change.
struct member_refusal {
    refused_setting refused;
    bool rights = false;
};
member_refusal refused_write(const http_request& connection, const std::map<str, str>& members)
    REQUIRES(ctrl_run_mutex)
{
    const bool own_row = rest_caller_admin_row(connection) != 0;
    const bool super = rest_caller_is_super(connection);
    // Two spellings of one name would leave which value counts to the order
    // of their bytes.
    std::map<setting, str> named;
    for (const auto& [name, value] : members) {
        const std::optional<setting> which = named_setting(name);
        if (!which) return {{name, str("there is no setting of this name")}, false};
        const auto [earlier, first] = named.emplace(*which, name);
        if (!first)
            return {{name, str::sprintf("names the same setting as %s", str::make_arg(earlier->second))}, false};
    }
    for (const auto& [name, value] : members) {
        const std::optional<setting> which = named_setting(name);
        if (value == hidden_value || shown_unchanged(*which, value)) continue;
        if (column_key_part(*which) && value != ctrl_read_registry(*which))
            return {{name, str(column_key_refusal)}, true};
        if (*which == setting::pw_user || *which == setting::pw_pass) {
            if (!own_row && !super)
                return {{name, str("only the super administrator may change the master login")}, true};
            // Every administrator's name is the super administrator's to
            // give: one taken by another would sign in as the other.
            if (own_row && *which == setting::pw_user)
                return {{name, str("only the super administrator renames administrators")}, true};
            // A login changes only with the current password in hand: with
            // this request's own credentials, never on a session's strength
            // alone, which a browser left open or a copied cookie gives.
            if (!read_rest_credentials(connection).present)
                return {{name, str("send the current name and password with this request (HTTP Basic) to change "
                                   "the login, or change it on the Administrators page")},
                        true};
            if (*which == setting::pw_user && value != ctrl_read_registry(setting::pw_user) &&
                master_login_name_taken(value))
                return {{name, str("another administrator signs in with this name")}, true};
            continue;
        }
        if (setting_change_refused(*which, value, super)) return {{name, str(owned_setting_refusal)}, true};
    }
    return {};
}

// The first member whose value its setting never takes, as the page checks
// it ("<name>: <reason>" parts); empty when every one may be stored. The
// column key has rules of its own above. The page keeps the stored login
// name for an empty field and passes over a password the policy refuses;
// here either is refused in words, so that no answer tells of a change
// that was not made.
refused_setting refused_member(const std::map<str, str>& members) REQUIRES(ctrl_run_mutex)
{
    for (const auto& [name, value] : members) {
        const std::optional<setting> which = named_setting(name);
        if (!which || column_key_part(*which) || value == hidden_value || shown_unchanged(*which, value)) continue;
        if (*which == setting::pw_user) {
            if (value.empty()) return {registry_name(*which), str("the login name may not be empty")};
            continue;
        }
        if (*which == setting::pw_pass) {
            if (check_password_strength(value)) continue;
            const char* refusal = password_refusal(value);
            return {registry_name(*which), str(refusal != nullptr ? refusal : "the password policy takes no empty "
                                                                               "password")};
        }
        const str refusal = setting_value_refusal(*which, value);
        if (!refusal.empty()) return {registry_name(*which), refusal};
    }
    return {};
}

void write_settings(http_request& connection, const std::map<str, str>& members) REQUIRES(ctrl_run_mutex)
{
    const int own_row = rest_caller_admin_row(connection);
    // The log names the address the change came from, as the connection
    // shows it: a one-request login's session holds no address variable.
    const str from_address = ip_to_text(connection.conn.get_peer().address, true);
    for (const auto& [name, value] : members) {
        const std::optional<setting> found = named_setting(name);
        if (!found) continue;
        const setting which = *found;
        // An unchanged part of the column key, or a shown "***", is no value.
        if (column_key_part(which) || value == hidden_value || shown_unchanged(which, value)) continue;
        if (own_row != 0 && (which == setting::pw_user || which == setting::pw_pass)) {
            admins.set(own_row, which == setting::pw_user ? admins_col::name : admins_col::password, value, false);
            // A failed write turns the reply into a refusal (rest_reply).
            static_cast<void>(admins.write_row(own_row, true));
            continue;
        }
        if (which == setting::pw_pass) {
            set_master_password(value, from_address);
            continue;
        }
        const str before = ctrl_read_registry(which);
        ctrl_write_registry(which, value, true);
        note_owned_setting_change(which, before, value, from_address);
    }
    // The file is written once more even when nothing changed, as a client
    // may rely on the reply meaning the file holds what it shows.
    if (setting_write_hooks.save) setting_write_hooks.save();
}

}  // namespace

void rest_system_config(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method == "GET") {
        rest_reply(connection, settings_json(connection));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        const json body(call.body);
        // Members in the order of their names; a member that is no string
        // stores an empty value.
        std::map<str, str> members;
        for (const auto& member : body.get_map()) members[member.key] = member.value.get_string();
        const member_refusal refusal = refused_write(connection, members);
        if (!refusal.refused.name.empty()) {
            if (refusal.rights)
                rest_refuse_write(connection, refusal.refused.name, refusal.refused.reason);
            else
                rest_refuse_value(connection, refusal.refused.name, refusal.refused.reason);
            return;
        }
        // A value its setting never takes refuses the whole body: a client
        // learns which and why, and nothing of it is written.
        const refused_setting refused = refused_member(members);
        if (!refused.name.empty()) {
            rest_refuse_value(connection, refused.name, refused.reason);
            return;
        }
        write_settings(connection, members);
        rest_reply(connection, str("{}"));
        return;
    }
    rest_unsupported(connection, "domain admins", true);
}

void rest_system_failover(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method == "GET") {
        rest_reply(connection, failover_to_json());
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        // The standby polls the primary and the reference host they name
        // and, taking over, sends the action request with its headers:
        // where the server sends requests is the super administrator's.
        if (!rest_caller_is_super(connection)) {
            rest_refuse_write(connection, str("failover"), str("only the super administrator may change the failover "
                                                               "settings"));
            return;
        }
        // A URL whose server cannot be read is refused in words; a file that
        // could not be written is no saved setting: say so rather than
        // answer "true" regardless.
        const str refusal = failover_json_refusal(call.body);
        if (!refusal.empty()) {
            rest_refuse_value(connection, str("failover"), refusal);
            return;
        }
        rest_reply(connection, str(failover_from_json(call.body) ? "true" : "false"));
        return;
    }
    rest_unsupported(connection, "domain admins", true);
}
