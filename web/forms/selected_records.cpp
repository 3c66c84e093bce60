// The list pages' deletes and changes of messages, recordings, outbound
// entries, domains, hold music, audio files and log levels.
#include "web/forms/selected_records.h"

#include "core/string/file_helpers.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/audio/audio_files.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/conference/account_lists.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "runtime/log/log.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/selected_rows.h"
#include "web/pages/domain_log_levels.h"
#include "web/server/connection.h"
#include "web/server/dictionary_sync.h"
#include "web/server/session.h"

namespace {

// The account the session has open, when the session may change it.
int own_account(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const int account = form_session(connection).variable("id").to_int();
    return session_may_change_account(connection, account) ? account : 0;
}

const char* session_kind(session::session_t type)
{
    switch (type) {
    case session::super_admin:
        return "administrator";
    case session::system_admin:
        return "admin";
    case session::domain_admin:
        return "domain";
    case session::user:
        return "user";
    case session::not_logged_in:
        return "login";
    }
    return "unknown";
}

// A file a row names is removed only inside the working directory's
// folders.
void remove_named_file(const str& path)
{
    if (!path.empty() && audio_path_allowed(path)) remove_file(path, true);
}

void select_outbounds(const http_request& connection, const char* verb, bool reset) REQUIRES(ctrl_run_mutex)
{
    const int account = own_account(connection);
    if (account == 0) {
        log_form(log_category::WEBSERVER, 5, connection.domain,
                 str::sprintf("Error: Trying to %s outbound, User not found", str::make_arg(verb)));
        return;
    }
    const str account_text(account, 1);
    for (int row : selected_row_ids(connection.args)) {
        if (!outbounds.exists(row) || outbounds.get(row, str("user")) != account_text) continue;
        if (reset) outbounds.set(row, str("status"), str(), true);
        else outbounds.remove(row);
    }
}

const char* const log_level_fields[] = {
    "length", "general", "sip", "media", "lync", "app", "email", "webserver", "webclient", "register", "snmp",
    "ldap", "config", "trunk", "soap", "tftp", "pstn", "tls", "sip_register", "sip_subnot", "sip_dialog", "sip_other",
};

}  // namespace

void delete_voicemail_form(http_request& connection)
{
    const int account = own_account(connection);
    if (account == 0) return;
    const str account_text(account, 1);
    for (const str& id : form_list(connection, "delete")) {
        const int message = id.to_int();
        if (messages.exists(message) && messages.get(message, str("user")) == account_text) delete_message(message);
    }
    update_mwi(account);
}

void delete_recording_form(http_request& connection)
{
    const session& web_session = form_session(connection);
    const int account = web_session.variable("id").to_int();
    const int domain = connection.domain;
    log_form(log_category::WEBSERVER, 7, account_domain(account),
             str::sprintf("%s@%s: initiated delete recordings for %s from the web interface",
                          str::make_arg(session_kind(web_session.type)), str::make_arg(web_session.variable("ip")),
                          str::make_arg(account_address(account))));
    const bool may_administer = web_session.requester().can_admin_domain(domain);
    // Without the domain's administration only the recordings of the
    // session's own account, or those its playrec list lets it hear.
    const bool own = session_may_change_account(connection, account);
    const str domain_text(domain, 1);
    for (const str& id : form_list(connection, "playfile")) {
        const int recording = id.to_int();
        if (!recs.exists(recording) || recs.get(recording, str("d")) != domain_text) continue;
        const int party = recs.get(recording, str("e")).to_int();
        const bool allowed =
            may_administer ||
            (own && (party == account || recs.get(recording, str("a")).to_int() == account ||
                     (is_extension(account) && extension_list_contains(account, party, str("playrec"), false))));
        if (!allowed) continue;
        remove_named_file(recs.get(recording, str("f")));
        recs.remove(recording);
    }
}

void delete_outbound_form(http_request& connection)
{
    select_outbounds(connection, "delete", false);
}

void reset_outbound_form(http_request& connection)
{
    select_outbounds(connection, "reset", true);
}

void edit_texts_form(http_request& connection)
{
    form_session(connection).variables[str("editmode")] = form_field(connection, "editmode");
    request_latest_dictionary();
}

void delete_domain_form(http_request& connection)
{
    const auto listed = connection.args.find(str("domains"));
    if (listed != connection.args.end()) {
        for (const str& id : split_list(listed->second, ' ')) {
            const int domain = id.to_int();
            if (domain > 0 && domains.exists(domain)) delete_domain_data(domain);
        }
    } else {
        for (int alias : selected_row_ids(connection.args))
            if (domain_alias.exists(alias)) delete_domain_alias(alias);
    }
    config_changed();
}

void domain_log_level_form(http_request& connection)
{
    const session& web_session = form_session(connection);
    if (!form_is_any_admin(connection)) return;
    const int domain = web_session.variable("domain").to_int();
    if (domain == 0 || !domains.exists(domain) || !web_session.requester().can_admin_domain(domain)) return;
    str text;
    for (const char* field : log_level_fields) {
        const auto posted = connection.args.find(str(field));
        if (posted == connection.args.end()) continue;
        text += str::sprintf(" %s=%s", str::make_arg(str(field)), str::make_arg(posted->second));
    }
    text = text.trim(str(" \t\r\n"));
    domains.set(domain, str("log_level"), text, true, true);
    set_domain_log_levels(domain, text);
}

void delete_moh_form(http_request& connection)
{
    for (const str& id : form_list(connection, "moh")) {
        const int row = id.to_int();
        if (!mohs.exists(row)) continue;
        const str file = mohs.get(row, str("file"));
        if (mohs.get(row, str("type")) == "file" && is_confined_file_name(file) && !file.contains('/'))
            remove_file(str("audio_moh/") + file, true);
        mohs.remove(row);
    }
}

void delete_audio_form(http_request& connection)
{
    for (const str& id : form_list(connection, "audio")) {
        const int row = id.to_int();
        if (!audiofiles.exists(row)) continue;
        remove_named_file(audiofiles.get(row, str("name")));
        const str row_text(row, 1);
        for (const char* column : {"rb", "rbb"})
            for (int domain : domains.select(str(column), row_text)) domains.set(domain, str(column), str(), true);
        for (const char* column : {"rf", "rb"})
            for (int account : users.select(str(column), row_text)) users.set(account, str(column), str(), true);
        audiofiles.remove(row);
    }
}
