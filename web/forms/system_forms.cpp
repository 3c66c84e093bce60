// The actions of the system pages.
#include "web/forms/system_forms.h"

#include <cstdio>

#include "admin/backup/configuration_backup.h"
#include "admin/backup/secrets_to_set.h"
#include "admin/update/software_update.h"
#include "clients/email_sending.h"
#include "core/string/file_helpers.h"
#include "core/text/query_string.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "db/schema.h"
#include "db/table.h"
#include "integrations/activesync/activesync.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/passwords.h"
#include "pbx/accounts/server_columns.h"
#include "pbx/accounts/value_choices.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_call.h"
#include "pbx/cdr/rate_text.h"
#include "pbx/presence/record_reports.h"
#include "pbx/voicemail/greeting_files.h"
#include "prov/pnp_description.h"
#include "prov/ring_tones.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"
#include "runtime/log/syslog.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/server_address.h"
#include "runtime/settings/setting_owners.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "server/maintenance.h"
#include "server/settings.h"
#include "server/startup.h"
#include "web/forms/administrator_list.h"
#include "web/forms/domain_archive_import.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/long_job.h"
#include "web/server/connection.h"
#include "web/server/dictionary_sync.h"
#include "web/server/dictionary.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"
#include "web/server/shown_log.h"
#include "web/templates/web_file_store.h"

system_form_duties system_form_hooks;
VANTREL_BOUNDARY(system_form_hooks, redirect_register_all)
restore_outcome (*configuration_restorer)(const str& archive, const str& passphrase,
                                          bool keep_super_administrator) = restore_configuration;

namespace {

void log_general(int level, const str& text)
{
    log_form(log_category::GENERAL, level, 0, text);
}

// Features whose actions come with later work: the form changes nothing
// until they are there, and says so.
void not_available(const char* what)
{
    log_form(log_category::WEBSERVER, 3, 0, str::sprintf("%S is not available", str::make_arg(what)));
}

bool is_session_type(const session& web_session, session::session_t type)
{
    return web_session.type == type;
}

}  // namespace

bool set_master_password(const str& password, const str& from_address)
{
    if (!check_password_strength(password)) return false;
    ctrl_write_registry(setting::pw_pass, password.empty() ? str() : md5_hex(password), false);
    // The first start's file holds a password that no longer signs in, on
    // whichever face the new one was set.
    std::remove(admin_password_file);
    const str text = str::sprintf("Administrator password changed from %s", str::make_arg(from_address));
    log_form(log_category::APP, 0, 0, text);
    write_syslog(text);
    return true;
}

bool import_certificate(const str& type, const str& chain, const str& key)
{
    certificate parsed;
    if (!parsed.read_pem(str("default"), chain, key)) return false;
    const std::list<str> names = get_certificate_names(parsed.get_subject(), parsed.get_extensions());
    if (names.empty()) return false;
    const str& subject = names.front();
    int row = certificates.find(certificates_col::subject, subject, certificates_col::type, type);
    if (row == 0) {
        row = certificates.add(false);
        if (row == 0) return false;
        certificates.set(row, certificates_col::subject, subject, false);
    }
    certificates.set(row, certificates_col::private_, key, false);
    certificates.set(row, certificates_col::public_, chain, false);
    certificates.set(row, certificates_col::type, type, false);
    if (!certificates.write_row(row, true)) return false;
    certificate_store::import(type, subject, chain, key);
    return true;
}

namespace {

bool is_port_setting(setting which)
{
    switch (which) {
    case setting::ip_http_port:
    case setting::ip_https_port:
    case setting::ip_sip_udp_port:
    case setting::ip_sip_tcp_port:
    case setting::ip_sip_tls_port:
    case setting::ip_snmp_port:
    case setting::ip_tftp_port:
    case setting::ip_ldap_port:
    case setting::ip_ldaps_port:
    case setting::ip_ntp_port:
    case setting::port_begin:
    case setting::port_end:
        return true;
    default:
        return false;
    }
}

bool is_log_level_setting(setting which)
{
    return number_of(which) >= number_of(setting::log_event_general) &&
           number_of(which) <= number_of(setting::log_event_billing);
}

bool all_digits(const str& value)
{
    if (value.empty() || value.length() > 9) return false;
    for (int i = 0; i < value.length(); i++)
        if (value[i] < '0' || value[i] > '9') return false;
    return true;
}

bool is_number_text(const char* text)
{
    return all_digits(str(text));
}

// The packet log compares each entry's host with the peer's address as it
// writes it: dotted IPv4, or IPv6 in brackets, lower case and compressed. An
// entry in any other form (a name, IPv6 without brackets or in capitals)
// would watch nobody while the page said it was watched.
str watch_list_refusal(const str& list)
{
    const str blanks(" \t\r\n");
    for (int i = 0;; i++) {
        const str entry = list.word(i, blanks);
        if (entry.empty()) return str();
        const str host = get_host_part(entry);
        const str port = get_port_part(entry);
        const bool bracketed = entry[0] == '[';
        const str address = parse_ip_address(host);
        const bool written_as_shown =
            bracketed ? address.length() == 16 && ip_to_text(address, false) == host
                      : is_ipv4_text(host) && ip_to_text(address, false) == host;
        const bool port_ok = port.empty() || all_digits(port);
        if (!written_as_shown || !port_ok) {
            return str::sprintf("%s is not an address as the log writes it (a.b.c.d or [v6], lower case, "
                                "an optional :port)",
                                str::make_arg(entry));
        }
    }
}

}  // namespace

namespace {

struct setting_choices {
    setting which;
    std::initializer_list<const char*> words;
};

// Settings whose value is one word of a list. The password policy knows
// "medium" and "high" and lets everything pass under any other word: a
// mistyped "hihg" would silently end the policy.
const setting_choices choice_settings[] = {
    {setting::password_policy, {"weak", "medium", "high"}},
};

}  // namespace

namespace {

// Settings that name a server the system connects to: a URL, or a host
// with an optional port (the client's default port after it).
struct server_setting {
    setting which;
    uint16_t default_port;  // 0: a URL
};
const server_setting server_settings[] = {
    {setting::ip_public_ip_service_url, 0}, {setting::fresh_url, 0},        {setting::extension_status_url, 0},
    {setting::voicecloud_apiurl, 0},        {setting::dictionary_url, 0},   {setting::email_smtp, 25},
    {setting::syslog_server_ip, 514},
};

// Why the server a setting names cannot be reached, in the reader's words;
// empty when it can or the setting names none.
str server_setting_refusal(setting which, const str& value)
{
    if (which == setting::soap_cdr_adr) {
        const char* refusal = record_destinations_refusal(value);
        return refusal == nullptr ? str() : str(refusal);
    }
    for (const server_setting& entry : server_settings) {
        if (entry.which != which) continue;
        if (entry.default_port == 0) return url_refusal(value);
        if (value.trim(str(" \t\r\n")).empty()) return str();
        server_address server;
        return read_server_address(value, entry.default_port, server);
    }
    return str();
}

}  // namespace

str setting_value_refusal(setting which, const str& value)
{
    const str confined = setting_confinement_refusal(which, value);
    if (!confined.empty()) return confined;
    const str server = server_setting_refusal(which, value);
    if (!server.empty()) return server;
    if (is_port_setting(which)) {
        // An empty port keeps that service closed; the RTP range needs both ends.
        if (value.empty())
            return which != setting::port_begin && which != setting::port_end
                       ? str()
                       : str("the media port range needs both its first and its last port");
        return all_digits(value) && value.to_int() >= 1 && value.to_int() <= 65535
                   ? str()
                   : str("must be a port number from 1 to 65535");
    }
    if (is_log_level_setting(which))
        return all_digits(value) && value.to_int() <= 9 ? str() : str("must be a log level from 0 to 9");
    if (which == setting::log_sip_watchlist) return watch_list_refusal(value);
    for (const setting_choices& choices : choice_settings)
        if (choices.which == which) return words_refusal(choices.words, value);
    const str default_value(definition_of(which).default_value);
    // A yes-or-no setting stays one: anything else would read as "false"
    // in some places and as "true" in others.
    if (default_value == "true" || default_value == "false")
        return value == "true" || value == "false" ? str() : str("must be true or false");
    // A setting that counts (seconds, sizes, attempts) keeps a number.
    if (is_number_text(definition_of(which).default_value))
        return all_digits(value) ? str() : str("must be a whole number of up to 9 digits");
    return str();
}

bool setting_value_allowed(setting which, const str& value)
{
    return setting_value_refusal(which, value).empty();
}

namespace {

// The fields the settings forms carry beside the settings: the token and
// the action, the administrator list's rows, a script's one-request
// credentials, and the click point of an image button.
bool settings_form_field(const str& name)
{
    static const char* const plain[] = {"token", "save", "save_admin", "admin_level", "user", "pass", "file"};
    for (const char* field : plain)
        if (name == field) return true;
    if (name.length() > 2 && (name.rightstr(2) == ".x" || name.rightstr(2) == ".y")) return true;
    for (const char* row : {"admin_name", "admin_pass", "admin_email", "admin_phone", "admin_delete"}) {
        const str prefix(row);
        if (name.length() > prefix.length() && name.leftstr(prefix.length()) == prefix &&
            name.midstr(prefix.length()).is_number())
            return true;
    }
    return false;
}

}  // namespace

bool setting_change_refused(setting which, const str& value, bool super) REQUIRES(ctrl_run_mutex)
{
    // The value the form shows him comes back unchanged: that is no change.
    return !super && super_administrator_setting(which) && value != ctrl_read_registry(which);
}

void note_owned_setting_change(setting which, const str& before, const str& after, const str& from_address)
{
    if (!super_administrator_setting(which) || before == after) return;
    const str text = str::sprintf("Setting %s changed from \"%s\" to \"%s\" from %s",
                                  str::make_arg(registry_name(which)), str::make_arg(shown_setting_value(which, before)),
                                  str::make_arg(shown_setting_value(which, after)),
                                  str::make_arg(from_address));
    log_form(log_category::APP, 0, 0, text);
    write_syslog(text);
}

std::vector<refused_setting> save_system_settings(const std::map<str, str>& fields, session& web_session,
                                                   const str& from_address)
{
    const bool super = is_session_type(web_session, session::super_admin);
    std::vector<refused_setting> refused;
    std::map<setting, str> accepted;
    for (const auto& [name, value] : fields) {
        // Found in any case: every spelling of a name meets the same rule.
        const std::optional<setting> which = setting_named(name);
        if (!which) continue;
        // The master login changes only on the "Your sign-in" card, which
        // asks for the current password: a session left open, or taken,
        // must not set a new one here without it.
        if (*which == setting::pw_user || *which == setting::pw_pass) {
            if (super)
                refused.push_back({name, str("change your name and password under \"Your sign-in\" on the "
                                             "Administrators page, which asks for the current password")});
            // Another administrator's name is the super administrator's to
            // give, and his password changes only with the current one in
            // hand, which this form does not ask.
            else if (*which == setting::pw_user)
                refused.push_back({name, str("only the super administrator renames administrators")});
            else
                refused.push_back({name, str("a password changes only with the current one: send both with the "
                                             "change over REST (HTTP Basic)")});
            continue;
        }
        // An empty password field keeps the stored one.
        if (value.empty() && (*which == setting::provpass || *which == setting::provpass2 ||
                              *which == setting::provpass3 || *which == setting::email_pass))
            continue;
        const str trimmed = value.trim(str(" \t\r\n"));
        if (setting_change_refused(*which, trimmed, super)) {
            refused.push_back({name, str(owned_setting_refusal)});
            continue;
        }
        if (column_key_part(*which) && trimmed != ctrl_read_registry(*which)) {
            refused.push_back({name, str(column_key_refusal)});
            continue;
        }
        const str refusal = setting_value_refusal(*which, trimmed);
        if (!refusal.empty()) {
            refused.push_back({name, refusal});
            continue;
        }
        accepted[*which] = trimmed;
    }
    // The media ports are a range: a beginning past its end is refused
    // whole, ends as they were.
    const auto range_end = [&accepted](setting which) {
        const auto found = accepted.find(which);
        return (found == accepted.end() ? ctrl_read_registry(which) : found->second).to_int();
    };
    if ((accepted.count(setting::port_begin) || accepted.count(setting::port_end)) &&
        range_end(setting::port_begin) >= range_end(setting::port_end)) {
        for (setting end : {setting::port_begin, setting::port_end}) {
            if (accepted.erase(end))
                refused.push_back({registry_name(end), str("the first media port must be below the last")});
        }
    }
    for (const auto& [which, value] : accepted) {
        const str before = ctrl_read_registry(which);
        ctrl_write_registry(which, value, false);
        note_owned_setting_change(which, before, value, from_address);
    }
    if (fields.find(str("save_admin")) != fields.end()) {
        // Level 0 is the installation's administrators (the super
        // administrator's alone); another level is a domain's.
        const auto level_field = fields.find(str("admin_level"));
        const int level = level_field == fields.end() ? 0 : level_field->second.to_int();
        // A domain hidden from the session is, for him, no domain: its
        // administrators are not his to list, in the words a missing
        // domain gets.
        const bool reached = level > 0 && domains.exists(level) &&
                             domain_reader(web_session.role()).reaches_domain(level);
        if (level == 0 ? super : session::is_admin(web_session.type) && reached) {
            if (const auto list_refused = save_administrators(fields, level))
                refused.push_back({list_refused->field,
                                   list_refused->reason + str("; the administrators were not saved")});
        } else if (level == 0) {
            refused.push_back({str("admin_level"), str("only the super administrator makes, removes or renames "
                                                       "system administrators; the list was not saved")});
        } else if (session::is_admin(web_session.type)) {
            refused.push_back({str("admin_level"), str("names no domain; the administrators were not saved")});
        }
    }
    if (!save_registry()) {
        log_general(1, str("Could not write the settings file"));
        web_session.variables[str("write_refused")] =
            str("The settings: not saved, the server could not write them to disk");
    }
    return refused;
}

bool import_translation_text(const str& content, const str& page, const str& language)
{
    str rest = content;
    while (!rest.empty()) {
        const str line = rest.cut_line();
        const str key = line.field(0, ':');
        if (key.empty()) continue;
        set_translation(page, key, language, line.fields_from(1, ':').trim(str(" \t")));
    }
    return save_dictionary();
}

void save_settings_form(http_request& connection)
{
    session& web_session = form_session(connection);
    // The answer speaks of this save alone.
    web_session.variables.erase(str("write_refused_column"));
    web_session.variables.erase(str("write_refused"));
    // The log names the address the change came from, as the connection
    // shows it: session variables can be missing (a remembered session).
    std::vector<refused_setting> refused =
        save_system_settings(connection.args, web_session, ip_to_text(connection.conn.get_peer().address, true));
    // A posted field that names no setting (nor is one of the form's own) is
    // not stored, and the page says so instead of "Saved.". The address's
    // query chooses what the page shows and is no field.
    std::map<str, str> query;
    parse_query_string(connection.headers.field(1, ' ').fields_from(1, '?'), query);
    for (const auto& [name, value] : connection.args)
        if (!setting_named(name) && !settings_form_field(name) && query.count(name) == 0)
            refused.push_back({name, str("names no setting; it was not stored")});
    // The page shows every refused field with its reason beside it, once;
    // the log keeps every one.
    str names;
    for (const refused_setting& entry : refused) {
        refuse_field(web_session, 0, entry.name, entry.reason);
        names += (names.empty() ? str() : str(", ")) + entry.name;
    }
    if (!refused.empty()) log_general(3, str::sprintf("Settings refused and not saved: %s", str::make_arg(names)));
}

namespace {

// What a restore left waiting for a secret, logged once; the Backup page
// lists it from the rows at every view until nothing waits.
void log_secrets_to_set() REQUIRES(ctrl_run_mutex)
{
    const std::vector<secret_to_set> waiting = secrets_to_set();
    if (waiting.empty()) return;
    str named;
    for (const secret_to_set& entry : waiting) named += (named.empty() ? str() : str("; ")) + entry.what + ": " + entry.closed;
    log_general(3, str::sprintf("Configuration: still closed until their secrets are set: %s", str::make_arg(named)));
}

}  // namespace

void save_tar_form(http_request& connection)
{
    const str archive = form_field(connection, "tar");
    if (archive.empty()) return;
    // The session's id is a credential: the system log names only the size.
    write_syslog(str::sprintf("Restore config (%d bytes)", str::make_arg(archive.length())));
    session& web_session = form_session(connection);
    // Another administrator's archive could name anybody super
    // administrator: his name and password are his own to change.
    const bool keep_super = !is_session_type(web_session, session::super_admin);
    const bool carries_secrets = archive_carries_secrets(archive);
    const str name_before = ctrl_read_registry(setting::pw_user);
    const str password_before = ctrl_read_registry(setting::pw_pass);
    const restore_outcome outcome = configuration_restorer(archive, form_field(connection, "passphrase"), keep_super);
    // The super administrator's own restore may bring back the name and
    // password he signed in with when the archive was made: the page says
    // so, or whoever forgot them is locked out at the next sign-in.
    web_session.variables[str("restore_sign_in")] = str();
    if (!keep_super && (outcome == restore_outcome::restored || outcome == restore_outcome::incomplete)) {
        const str name_after = ctrl_read_registry(setting::pw_user);
        const bool name_changed = name_after != name_before;
        const bool password_changed = !equal_constant_time(password_before, ctrl_read_registry(setting::pw_pass));
        if (name_changed || password_changed) {
            str said = name_changed && password_changed
                           ? str::sprintf("The archive brought back your sign-in of its time: the login name \"%s\" "
                                          "and the password you had then. ",
                                          str::make_arg(name_after))
                       : name_changed ? str::sprintf("The archive brought back your login name of its time: \"%s\" "
                                                     "(your password stayed). ",
                                                     str::make_arg(name_after))
                                      : str("The archive brought back the password you had when it was made (your "
                                            "login name stayed). ");
            said += "Sign in with it from now on; it is changed on the Administrators tab, under Your sign-in.";
            web_session.variables[str("restore_sign_in")] = said;
            log_general(2, str::sprintf("Configuration: the restore changed the super administrator's %S",
                                        str::make_arg(name_changed && password_changed ? "login name and password"
                                                      : name_changed                   ? "login name"
                                                                                       : "password")));
        }
    }
    // A job goes on from rows of tables that are no longer there.
    if (outcome == restore_outcome::restored || outcome == restore_outcome::incomplete) {
        end_all_jobs(str("a restore replaced the configuration"));
        // The page says whether the passwords, PINs and keys came back.
        web_session.variables[str("restore_secrets")] = str(carries_secrets ? "carried" : "left_out");
        log_secrets_to_set();
    }
    // The rows left out for a link into a domain he does not see, into
    // nothing, or to a recording not their own, are named on the page.
    if (!rows_left_out_for_links().empty()) {
        str named;
        for (const str& row : rows_left_out_for_links()) named += (named.empty() ? str() : str(", ")) + row;
        add_write_refusal(web_session.variables, str("tar"),
                          str("Left out of the restore, as they lead to a domain you do not see, to no row or to "
                              "a recording that is not their own: ") +
                              named);
    }
    if (!administrators_left_out_for_names().empty()) {
        str named;
        for (const str& name : administrators_left_out_for_names()) named += (named.empty() ? str() : str(", ")) + name;
        add_write_refusal(web_session.variables, str("tar"),
                          str("Left out of the restore, as another administrator signs in with their names: ") + named);
    }
    // The backup page says once how the restore went.
    const char* said = "refused";
    if (outcome == restore_outcome::restored) said = keep_super ? "done_super_kept" : "done";
    if (outcome == restore_outcome::passphrase_missing) said = "passphrase_missing";
    if (outcome == restore_outcome::passphrase_wrong) said = "passphrase_wrong";
    if (outcome == restore_outcome::key_too_costly) said = "key_too_costly";
    web_session.variables[str("config_restore")] = str(said);
}

void save_pnp_form(http_request& connection)
{
    // The phones' parameters are rendered into every domain's phone files
    // with each phone's accounts and passwords, and say where every phone
    // fetches its firmware and applications: the super administrator's.
    if (!is_session_type(form_session(connection), session::super_admin)) {
        log_general(3, str("Plug and play parameters refused: only the super administrator sets them"));
        add_write_refusal(form_session(connection).variables, str(),
                          str("Not changed: only the super administrator sets the phones' parameters."));
        page_tells_outcome();
        return;
    }
    for (const auto& [name, value] : connection.args) {
        const int row = pnp_parms.find(pnp_parms_col::name, name);
        if (row != 0) pnp_parms.set(row, pnp_parms_col::value, value, true);
    }
}

void sync_macs_form(http_request&)
{
    if (system_form_hooks.redirect_register_all) system_form_hooks.redirect_register_all();
    else not_available("Registering the MAC list with the redirect services");
}

void import_certificate_form(http_request& connection)
{
    const str type = form_field(connection, "type");
    const bool imported =
        import_certificate(type, form_field(connection, "public"), form_field(connection, "private"));
    // The certificates page says once whether the pair was taken.
    form_session(connection).variables[str("cert_import")] = imported ? str("done") : str("refused");
    if (!imported)
        log_form(log_category::TLS, 3, 0,
                 str::sprintf("Certificate of type %s refused: it does not load with its key or names nobody",
                              str::make_arg(type)));
}

void import_domain_form(http_request& connection)
{
    session& web_session = form_session(connection);
    const int target = form_field(connection, "domain").to_int();
    const str archive = form_field(connection, "archive");
    // A domain hidden by the super administrator is no domain to the other
    // system administrators, here as in the domain list and the download.
    const bool hidden = domain_hidden_from(web_session.role(), target);
    archive_import_start started = archive_import_start::refused;
    if (target > 0 && domains.exists(target) && !hidden && !archive.empty())
        started = start_archive_import(target, archive, form_field(connection, "passphrase"), connection.session_id,
                                       web_session.variable("login_name"), web_session.role());
    // The backup page says once how the import went; one that goes on in
    // steps shows its progress until its end says so.
    const char* said = "refused";
    switch (started) {
    case archive_import_start::finished: said = "done"; break;
    case archive_import_start::running: said = "running"; break;
    case archive_import_start::busy: said = "busy"; break;
    case archive_import_start::refused: said = "refused"; break;
    case archive_import_start::passphrase_missing: said = "passphrase_missing"; break;
    case archive_import_start::passphrase_wrong: said = "passphrase_wrong"; break;
    case archive_import_start::key_too_costly: said = "key_too_costly"; break;
    }
    web_session.variables[str("domain_import")] = str(said);
    const bool taken = started == archive_import_start::finished || started == archive_import_start::running;
    log_form(log_category::CONFIG, taken ? 5 : 3, 0,
             str::sprintf("Domain archive (%d bytes) %s", str::make_arg(archive.length()),
                          str::make_arg(str(taken ? "taken" : "refused"))));
}

void software_update_form(http_request& connection)
{
    // What replaces the program's files is the super administrator's
    // decision alone, on the page as over REST.
    session& web_session = form_session(connection);
    if (!is_session_type(web_session, session::super_admin)) return;
    const str url = form_field(connection, "url").trim(str(" \t\r\n"));
    // Refused here, before anything is started, so that the page says why
    // beside the address rather than "started" and then "failed".
    if (url.leftstr(8) != "https://") {
        refuse_field(web_session, 0, str("url"),
                     str("the update list is fetched only over HTTPS: give an address that starts with https://"));
        return;
    }
    request_software_update(url);
    web_session.variables[str("write_done")] = str("The software update has started.");
}

void delete_certificate_form(http_request& connection)
{
    const int row = form_field(connection, "deletecert").to_int();
    if (row <= 0 || !certificates.exists(row)) return;
    const str subject = certificates.get(row, certificates_col::subject);
    if (subject.empty()) return;
    certificate_store::remove(certificates.get(row, certificates_col::type), subject);
    certificates.remove(row);
}

void restart_form(http_request&)
{
    // Holds the control half through the notice and the reboot: nothing
    // should change while the host goes down.
    restart_on_request();
}

void upload_form(http_request& connection)
{
    const str name = form_field(connection, "name");
    const str content = form_field(connection, "file");
    if (content.empty()) return;
    // What the upload reaches (the settings file, table rows, page files
    // served ahead of the built-in ones) acts for everybody, the super
    // administrator included: it is his to write.
    session& web_session = form_session(connection);
    if (const char* refusal = web_file_write_refusal(web_session.role(), name, 0, 0)) {
        log_general(0, str::sprintf("Upload of %s refused: %s", str::make_arg(name), str::make_arg(str(refusal))));
        add_write_refusal(web_session.variables, str(), str("Not stored: ") + str(refusal) + str("."));
        page_tells_outcome();
        return;
    }
    // The name is a path below the working directory, never above it.
    if (!is_confined_file_name(name)) {
        log_general(0, str::sprintf("Upload refused: %s is no file name below the working directory",
                                    str::make_arg(name)));
        return;
    }
    if (!write_whole_file(content, name)) {
        log_general(0, str::sprintf("Upload of %s (%d bytes) failed", str::make_arg(name),
                                    str::make_arg(content.length())));
        return;
    }
    log_general(0, str::sprintf("Uploaded file %s (%d bytes)", str::make_arg(name), str::make_arg(content.length())));
}

void dump_form(http_request&)
{
    str::dump_everything();
}

void quick_dump_form(http_request&)
{
    str::quick_dump();
}

void reset_ip_cache_form(http_request&)
{
    log_form(log_category::GENERAL, 0, 0, str("Web interface emptied the cache of own-address choices"));
    reset_ip_adr_cache();
}

void templates_form(http_request& connection)
{
    const str content = form_field(connection, "content");
    const str page = form_field(connection, "page");
    session& web_session = form_session(connection);
    if (page.empty()) return;
    // A stored page runs in the browsers of everybody it is served to: the
    // installation's own copy in every administrator's, the super
    // administrator's among them; a domain's in its people's.
    if (const char* refusal = web_file_write_refusal(web_session.role(), page, connection.domain, connection.user)) {
        log_web(2, connection.domain,
                str::sprintf("Web Server: Copy of %s refused: %s", str::make_arg(page), str::make_arg(str(refusal))));
        if (connection.domain == 0) refuse_field(web_session, 0, str("content"), str("not saved: ") + str(refusal));
        return;
    }
    const str domain_text = connection.domain == 0 ? str() : str(connection.domain, 1);
    const str user_text = connection.user == 0 ? str() : str(connection.user, 1);
    const str stamp = file_date(int64_t(atimestamp::now().get_time()));
    int row = webpages.find(webpages_col::name, page, webpages_col::domain, domain_text, webpages_col::user, user_text);
    if (row == 0) {
        row = webpages.add(false);
        if (row == 0) return;
        webpages.set(row, webpages_col::name, page, false);
        webpages.set(row, webpages_col::domain, domain_text, false);
        webpages.set(row, webpages_col::user, user_text, false);
    }
    webpages.set(row, webpages_col::timestamp, stamp, false);
    webpages.set(row, webpages_col::content, content, true);
    // The descriptions are in force for every domain.
    if (page == ctrl_read_registry(setting::pnp_description)) load_pnp_description(content);
    else if (page == ctrl_read_registry(setting::ring_description)) load_ring_description(content);
    else if (page == ctrl_read_registry(setting::dialplan_description)) load_dialplan_description(content);
}

void translation_form(http_request& connection)
{
    session& web_session = form_session(connection);
    if (!may_change_dictionary(web_session.role())) {
        log_web(2, connection.domain, str("Web Server: Translation refused: only the super administrator changes texts"));
        add_write_refusal(web_session.variables, str(), str(dictionary_change_refusal));
        page_tells_outcome();
        return;
    }
    if (!import_translation_text(form_field(connection, "content"), form_field(connection, "page"),
                                 form_field(connection, "lang")))
        tell_not_saved(connection, str("The translations"));
}

void set_rates_form(http_request& connection)
{
    const int trunk = form_field(connection, "trunk").to_int();
    // A domain administrator sets the rates of its own domain's trunks.
    const bool own = form_is_admin(connection) ||
                     (trunks.get(trunk, trunks_col::domain).to_int() == connection.domain && connection.domain != 0);
    if (trunk <= 0 || !trunks.exists(trunk) || !own) {
        // A trunk out of his reach is, for him, not there (the dispatcher
        // took its number as none).
        add_write_refusal(form_session(connection).variables, str("trunk"),
                          str("names no trunk; no rates were stored"));
        page_tells_outcome();
        return;
    }
    {
        delete_trunk_rates(trunk);
        const rate_import imported = import_rates(trunk, form_field(connection, "rates"));
        if (!imported.skipped_lines.empty()) {
            str lines;
            for (size_t i = 0; i < imported.skipped_lines.size(); i++)
                lines += str::sprintf("%s%d", str::make_arg(str(i == 0 ? "" : ", ")),
                                      str::make_arg(imported.skipped_lines[i]));
            add_write_refusal(form_session(connection).variables, str("rates"),
                              str::sprintf("%s %s not stored (%d rates were): a rate line is a name, a prefix "
                                           "(digits, a leading +, or *) and a price, separated by commas or "
                                           "semicolons",
                                           str::make_arg(str(imported.skipped_lines.size() == 1 ? "line" : "lines")),
                                           str::make_arg(lines + str(imported.skipped_lines.size() == 1 ? " was" : " were")),
                                           str::make_arg(imported.stored)));
        }
    }
}

void start_activesync(int domain, int account)
{
    const auto value = [account](extensions_col column) REQUIRES(ctrl_run_mutex) {
        return get_extension_value(account, column);
    };
    str timer = value(extensions_col::actsync_timer);
    if (!timer.is_number()) timer = str("0");
    // The state belongs to the account whose settings these are, whoever
    // saved them.
    const str key = str::sprintf("%d:%d", str::make_arg(domain), str::make_arg(account));
    activesync_start_for_key(key, str(domain, 1), str(account, 1), value(extensions_col::actsync_username),
                             value(extensions_col::actsync_password), value(extensions_col::actsync_address),
                             value(extensions_col::actsync_cert) != "false",
                             value(extensions_col::actsync_calendar) == "true", value(extensions_col::actsync_room),
                             timer);
}

void activesync_form(http_request& connection)
{
    const int account = form_field(connection, "id").to_int();
    if (form_field(connection, "id").empty()) return;
    // The account's own synchronisation, started by its user or by an
    // administrator of its domain.
    if (!session_may_change_account(connection, account) || !is_extension(account)) return;
    start_activesync(account_domain(account), account);
}

void write_file_form(http_request&)
{
    // No request may write files by this form.
}

void delete_picture_form(http_request& connection)
{
    const int account = form_session(connection).variable("id").to_int();
    const str kind = form_field(connection, "file");
    if (kind.empty() || !is_extension(account) || !users.exists(account)) return;
    if (session_may_change_account(connection, account)) greeting_delete(account, kind);
}

void clear_log_form(http_request& connection)
{
    const int domain = form_field(connection, "clearlog").to_int();
    // What the administrator is not shown (a hidden domain's lines) is not
    // his to clear either.
    clear_shown_log(domain_reader(form_session(connection).role()), domains.exists(domain) ? domain : 0);
}

void test_email_form(http_request& connection)
{
    const str recipients = ctrl_read_registry(setting::email_list_performance);
    // With no recipient nothing is sent: the page says so beside the field
    // instead of "Sent.".
    if (recipients.trim(str(" \t")).empty()) {
        add_write_refusal(form_session(connection).variables, str("email_list_performance"),
                          str("enter and save the address the test mail goes to"));
        return;
    }
    // Nothing queued (no mail server, no sender) is not "Sent.".
    const mail_outcome outcome = send_text_email(recipients, str("Test"), str("This is a test email."), str());
    if (outcome) return;
    add_write_refusal(form_session(connection).variables,
                      str(outcome.refusal == mail_refusal::no_sender   ? "email_from"
                          : outcome.refusal == mail_refusal::no_server ? "email_smtp"
                                                                       : "email_list_performance"),
                      str::sprintf("no test mail was sent: %S", str::make_arg(mail_refusal_text(outcome.refusal))));
}

void send_cdr_form(http_request& connection)
{
    const int domain = connection.domain;
    if (domain == 0 || !form_is_any_admin(connection)) return;
    const str recipients = domains.get(domain, domains_col::email_cdr);
    // With no recipient nothing goes out: the page says so instead of
    // "Sent.", and where the recipients are set.
    if (recipients.trim(str(" \t")).empty()) {
        add_write_refusal(form_session(connection).variables, str("email_cdr"),
                          str("Nothing was sent: enter the recipients of the call records on the settings page."));
        return;
    }
    const mail_outcome outcome = send_cdr_list_email(domain, recipients, domains.get(domain, domains_col::cdr_as_att));
    if (outcome) return;
    add_write_refusal(form_session(connection).variables, str("email_cdr"),
                      str::sprintf("Nothing was sent: %S.%s", str::make_arg(mail_refusal_text(outcome.refusal)),
                                   str::make_arg(mail_refusal_remedy(outcome.refusal, domain))));
}

void edit_texts_form(http_request& connection)
{
    session& web_session = form_session(connection);
    web_session.variables[str("editmode")] = form_field(connection, "editmode");
    // The fetch replaces every text of the installation.
    if (may_change_dictionary(web_session.role())) request_latest_dictionary();
}
