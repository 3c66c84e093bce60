// Deletions and resets of the rows a list page ticked.
#include "web/forms/list_actions.h"

#include <list>
#include <set>

#include "core/string/file_helpers.h"
#include "core/text/string_list.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/audio_file_owners.h"
#include "pbx/accounts/hold_music_file.h"
#include "pbx/conference/account_lists.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "runtime/log/log.h"
#include "web/forms/domain_removal.h"
#include "web/forms/domain_scope.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/selected_rows.h"
#include "web/pages/domain_log_levels.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

namespace {

// The numbers of a blank-separated list field; an item without a digit
// reads as 0.
std::list<int> id_list(const posted_fields& fields, const char* name)
{
    std::list<int> ids;
    const auto found = fields.find(str(name));
    if (found == fields.end()) return ids;
    for (const str& item : split_list(found->second, ' ')) ids.push_back(item.to_int());
    return ids;
}

// The rows that ticked boxes name: fields "<word>_<id>" with an id other
// than 0, whatever the word.
std::set<int> ticked_rows(const posted_fields& fields)
{
    std::set<int> rows;
    for (const auto& entry : fields) {
        const int row = entry.first.field(1, '_').to_int();
        if (row != 0) rows.insert(row);
    }
    return rows;
}

bool outbound_account_known(int account, const char* verb)
{
    if (account != 0) return true;
    if (log_enabled(log_category::WEBSERVER, 5))
        log_add_message(log_category::WEBSERVER, 5, 0,
                        str::sprintf("Error: Trying to %s outbound, User not found", str::make_arg(str(verb))), str());
    return false;
}

// Every blank-separated word is a category of the domain's log.
bool is_log_category(const str& name)
{
    static const char* const categories[] = {"length", "general", "sip", "media", "lync", "app", "email", "webserver",
                                             "webclient", "register", "snmp", "ldap", "config", "trunk", "soap",
                                             "tftp", "pstn", "tls", "sip_register", "sip_subnot", "sip_dialog",
                                             "sip_other"};
    for (const char* category : categories)
        if (name == category) return true;
    return false;
}

template <class C>
void clear_references(typed_table<C>& rows, C column, const str& id) REQUIRES(ctrl_run_mutex)
{
    for (int row : rows.select(column, id)) rows.set(row, column, str(), true);
}

// The account a list action of the request works for: the session's own
// (a user's login, an administrator's open account), when the session may
// change it at all; 0 otherwise.
int acting_account(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const int account = session_own_account(form_session(connection));
    return account != 0 && session_may_change_account(connection, account) ? account : 0;
}

}  // namespace

void delete_user_messages(const posted_fields& fields, const str&, int account)
{
    for (int message : id_list(fields, "delete")) {
        if (message != 0 && messages.exists(message) && messages.get(message, messages_col::user).to_int() == account)
            delete_message(message);
    }
    update_mwi(account);
}

void delete_user_recordings(const posted_fields& fields, const str& domain, int account, bool may_administer)
{
    for (int recording : id_list(fields, "playfile")) {
        if (recording == 0 || !recs.exists(recording)) continue;
        if (recs.get(recording, recs_col::d) != domain) continue;
        const int agent = recs.get(recording, recs_col::e).to_int();
        const int group = recs.get(recording, recs_col::a).to_int();
        const bool allowed = may_administer || agent == account || group == account ||
                             (is_extension(account) && extension_list_contains(account, group, extensions_col::playrec, false));
        if (!allowed) continue;
        // The row goes either way; a file it names is removed only inside
        // the recordings folder.
        const str file = row_file(recs, recording, recs_col::f);
        if (!file.empty()) remove_file(file, true);
        recs.remove(recording);
    }
}

void delete_outbound_entries(const posted_fields& fields, const str&, int account)
{
    if (!outbound_account_known(account, "delete")) return;
    for (int row : ticked_rows(fields))
        if (outbounds.exists(row) && outbounds.get(row, outbounds_col::user).to_int() == account) outbounds.remove(row);
}

void reset_outbound_entries(const posted_fields& fields, const str&, int account)
{
    if (!outbound_account_known(account, "reset")) return;
    for (int row : ticked_rows(fields)) {
        if (outbounds.exists(row) && outbounds.get(row, outbounds_col::user).to_int() == account)
            outbounds.set(row, outbounds_col::status, str(), true);
    }
}

int delete_domains(const posted_fields& fields, bool super_administrator, int& hidden_refused)
{
    int deleted = 0;
    hidden_refused = 0;
    const auto out_of_reach = [super_administrator](int domain) REQUIRES(ctrl_run_mutex) {
        return !super_administrator && domain_hidden(domain);
    };
    if (fields.find(str("domains")) != fields.end()) {
        // An item without a number would read as domain 0, whose rows are
        // the installation's own: such an item names no domain. A number
        // without a domain row still clears the rows left under it.
        for (int domain : id_list(fields, "domains")) {
            if (domain <= 0) continue;
            if (out_of_reach(domain)) {
                hidden_refused++;
                continue;
            }
            if (domains.exists(domain)) deleted++;
            delete_domain_in_steps(domain);
        }
    } else {
        for (int alias : ticked_rows(fields)) {
            if (alias <= 0) continue;
            if (out_of_reach(domain_alias.get(alias, domain_alias_col::domain).to_int())) {
                hidden_refused++;
                continue;
            }
            if (domain_alias.exists(alias)) deleted++;
            delete_domain_alias(alias);
        }
    }
    return deleted;
}

str domain_log_value_refusal(const str& name, const str& value)
{
    if (name == "length") {
        const bool number = !value.empty() && value.length() <= 3 && value.is_number() && value.to_int() >= 0;
        return number && value.to_int() <= max_domain_log_length
                   ? str()
                   : str::sprintf("must be a whole number from 0 to %d", str::make_arg(max_domain_log_length));
    }
    // A level is one digit; "true" and "false" are what older texts hold.
    const bool digit = value.length() == 1 && value[0] >= '0' && value[0] <= '9';
    return digit || value == "true" || value == "false" ? str() : str("must be a log level from 0 to 9");
}

std::vector<refused_setting> save_domain_log_levels(const posted_fields& fields, const session& web_session)
{
    std::vector<refused_setting> refused;
    const bool administrator = session::is_admin(web_session.type) || web_session.type == session::domain_admin;
    const int domain = web_session.variable("domain").to_int();
    if (!administrator || domain == 0 || !domains.exists(domain)) return refused;
    str levels;
    for (const auto& [name, value] : fields) {
        if (!is_log_category(name)) continue;
        const str trimmed = value.trim(str(" \t\r\n"));
        const str refusal = domain_log_value_refusal(name, trimmed);
        if (!refusal.empty()) {
            refused.push_back({name, refusal});
            continue;
        }
        levels += str::sprintf(" %s=%s", str::make_arg(name), str::make_arg(trimmed));
    }
    // The text is stored whole: a part of it would silently drop the levels
    // the page did send, so nothing changes while any value is refused.
    if (!refused.empty()) return refused;
    levels = levels.trim(str(" \t\r\n"));
    domains.set(domain, domains_col::log_level, levels, true);
    set_domain_log_levels(domain, levels);
    return refused;
}

void delete_moh_source(int source)
{
    if (source <= 0 || !mohs.exists(source)) return;
    if (mohs.get(source, mohs_col::type) == "file") {
        // A file another source names (the installation's shared one) stays.
        const str path = hold_music_path(mohs.get(source, mohs_col::file));
        if (!remove_unshared_hold_music_file(source, path))
            log_form(log_category::WEBSERVER, 4, 0, str::sprintf("Cannot remove file %s", str::make_arg(path)));
    }
    mohs.remove(source);
}

void delete_audio_file(int file)
{
    if (file <= 0 || !audiofiles.exists(file)) return;
    const str name = audiofiles.get(file, audiofiles_col::name);
    if (!name.empty()) {
        // Audio files live in the audio folders; a row naming any other
        // file of the working directory removes only the row.
        if (!is_confined_file_name(name) || name.field(0, '/').leftstr(6) != "audio_" || !name.contains('/'))
            log_form(log_category::WEBSERVER, 4, 0,
                     str::sprintf("Refusing to remove %s: outside its folder", str::make_arg(name)));
        else if (!remove_unshared_audio_file(file, name))
            log_form(log_category::WEBSERVER, 4, 0, str::sprintf("Cannot remove file %s", str::make_arg(name)));
    }
    const str id(file, 1);
    clear_references(domains, domains_col::rb, id);
    clear_references(domains, domains_col::rbb, id);
    clear_references(users, users_col::rf, id);
    clear_references(users, users_col::rb, id);
    audiofiles.remove(file);
}

// A source or file out of the session's reach (a hidden domain's) is, for
// him, not there: its deletion changes nothing.
void delete_moh_sources(const posted_fields& fields, const session& web_session)
{
    const domain_reader reader(web_session.role());
    for (int source : id_list(fields, "moh"))
        if (reader.reaches_row(table_access::whole(mohs), source)) delete_moh_source(source);
}

void delete_audio_files(const posted_fields& fields, const session& web_session)
{
    const domain_reader reader(web_session.role());
    for (int file : id_list(fields, "audio"))
        if (reader.reaches_row(table_access::whole(audiofiles), file)) delete_audio_file(file);
}

str session_type_name(const session& web_session)
{
    switch (web_session.type) {
    case session::super_admin:
        return str("administrator");
    case session::system_admin:
        return str("admin");
    case session::domain_admin:
        return str("domain");
    case session::user:
        return str("user");
    case session::not_logged_in:
        return str("login");
    }
    return str("unknown");
}

void delete_voicemail_form(http_request& connection)
{
    const int account = acting_account(connection);
    if (account == 0) return;
    delete_user_messages(connection.args, str(connection.domain, 1), account);
}

void delete_recording_form(http_request& connection)
{
    const session& web_session = form_session(connection);
    const int account = web_session.variable("id").to_int();
    log_form(log_category::WEBSERVER, 7, account_domain(account),
             str::sprintf("%s@%s: initiated delete recordings for %s from the web interface",
                          str::make_arg(session_type_name(web_session)), str::make_arg(web_session.variable("ip")),
                          str::make_arg(account_address(account))));
    const bool may_administer = web_session.requester().can_admin_domain(connection.domain);
    delete_user_recordings(connection.args, str(connection.domain, 1), acting_account(connection), may_administer);
}

void delete_domain_message_form(http_request& connection)
{
    const session& web_session = form_session(connection);
    if (connection.domain <= 0 || !web_session.requester().can_admin_domain(connection.domain)) return;
    const auto field = connection.args.find(str("delete_domain_message"));
    const int message = field == connection.args.end() ? 0 : field->second.to_int();
    if (message <= 0 || !messages.exists(message)) return;
    const int owner = messages.get(message, messages_col::user).to_int();
    // The request's domain, not the row number, decides: a message of a
    // mailbox of another domain is not this administrator's to delete.
    if (owner == 0 || account_domain(owner) != connection.domain) return;
    log_form(log_category::WEBSERVER, 7, connection.domain,
             str::sprintf("%s@%s: deleted a message of %s from the web interface",
                          str::make_arg(session_type_name(web_session)), str::make_arg(web_session.variable("ip")),
                          str::make_arg(account_address(owner))));
    delete_message(message);
    update_mwi(owner);
}

void delete_outbound_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    delete_outbound_entries(connection.args, str(connection.domain, 1), acting_account(connection));
}

void reset_outbound_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    reset_outbound_entries(connection.args, str(connection.domain, 1), acting_account(connection));
}

void delete_domain_form(http_request& connection)
{
    session& web_session = form_session(connection);
    int hidden_refused = 0;
    const int deleted = delete_domains(connection.args, web_session.type == session::super_admin, hidden_refused);
    // A domain the super administrator hid is, for another system
    // administrator, one that does not exist: he is told what a list drawn
    // before a deletion is told.
    if (deleted == 0) {
        // A list drawn before another administrator (or a script over REST)
        // removed the domain would otherwise be told "Deleted." of nothing.
        add_write_refusal(web_session.variables, str(),
                          str("That domain does not exist (any more), so nothing was deleted."));
    }
}

void domain_log_level_form(http_request& connection)
{
    session& web_session = form_session(connection);
    for (const refused_setting& entry : save_domain_log_levels(connection.args, web_session))
        refuse_field(web_session, web_session.variable("domain").to_int(), entry.name, entry.reason);
}

void delete_moh_form(http_request& connection)
{
    delete_moh_sources(connection.args, form_session(connection));
}

void delete_audio_form(http_request& connection)
{
    delete_audio_files(connection.args, form_session(connection));
}
