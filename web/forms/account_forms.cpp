// The account settings page's actions: the account save with its uploads
// and the gate of "extensions" and "users" values, greetings, registrations,
// the welcome e-mail and check-sync.
#include "web/forms/account_forms.h"

#include <list>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/text/picture_type.h"
#include "core/text/string_list.h"
#include "ctrl/media_file_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "media/audio/wav_format.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_setup.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/accounts/registrations.h"
#include "pbx/presence/account_mails.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/watcher_notification.h"
#include "pbx/voicemail/greeting_files.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "server/random_credentials.h"
#include "web/forms/account_file_columns.h"
#include "web/forms/emergency_locations.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"
#include "web/server/session_password.h"
#include "web/templates/choice_list_keywords.h"

namespace {

// The column of the account's type table that this session may write.
bool type_column_allowed(const session& web_session, const str& type, const str& column)
{
    if (web_session.type != session::user) return true;
    return user_writes_column(type, column);
}

// The "users" columns a form may name are those the column rules let the
// session's role write; domain, type, row and names are the server's.
bool users_column_allowed(const session& web_session, const str& column)
{
    const column_rule* rule = find_column_rule(str("users"), column);
    return rule != nullptr && writer_refusal(web_session.role(), rule->writer) == nullptr;
}

bool is_secret_column(const str& column)
{
    return column == "password" || column == "web_pass" || column == "mb_pin";
}

void log_ani_refused(int domain)
{
    log_form(log_category::WEBSERVER, 3, domain, str("No permission to assign the ANI"));
}

// The account the session has open, when it belongs to the request's
// domain and the session may change it.
int open_account(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const int account = form_session(connection).variable("id").to_int();
    if (account <= 0 || users.get(account, users_col::domain).to_int() != connection.domain) return 0;
    return session_may_change_account(connection, account) ? account : 0;
}

void add_unposted_check_boxes(http_request& connection)
{
    const std::list<str> words = split_list(form_field(connection, "check_hint"), ' ');
    if (words.size() < 2) return;
    const str value = words.front();
    for (auto word = std::next(words.begin()); word != words.end(); ++word)
        if (connection.args.find(*word) == connection.args.end()) connection.args[*word] = value;
}

struct upload_item {
    str field;
    str column;
};

// field:column:prefix. The prefix is not used: the server names the file
// from the account and the column, so no posted text chooses a path.
bool read_upload_item(const str& item, upload_item& parsed)
{
    parsed.field = item.field(0, ':');
    parsed.column = item.field(1, ':');
    return !parsed.field.empty() && !parsed.column.empty();
}

// Where an uploaded prompt of an account without recorded prompts of its
// own type goes: a folder of the account's own, by the column.
str uploaded_prompt_file(int account, const str& column) REQUIRES(ctrl_run_mutex)
{
    return account_prompt_file(account, column);
}

void store_prompts(http_request& connection, int account, table& type_table, int row) REQUIRES(ctrl_run_mutex)
{
    const str type = users.get(account, users_col::type);
    // The account page tells what it refused once, in the answer to this
    // save (edit_account_form cleared the flag before).
    str& refused = form_session(connection).variables[str("upload_refused")];
    for (const str& item : split_list(form_field(connection, "wav_hint"), ' ')) {
        upload_item upload;
        if (!read_upload_item(item, upload) || !type_table.has_column(upload.column) ||
            !type_column_allowed(form_session(connection), type, upload.column))
            continue;
        const auto posted = connection.args.find(upload.field);
        // A file input left empty posts an empty part: nothing to store.
        if (posted == connection.args.end() || posted->second.empty()) continue;
        // A group account's prompt (an attendant's, an IVR node's, a
        // queue's, a paging group's) is the row's: a new file of the
        // server's naming, the one it replaces gone where nothing else
        // names it.
        const std::optional<prompt_slot> slot = account_prompt_slot(account, upload.column);
        // Its other columns take no upload.
        if (!slot && !prompt_columns(type).empty()) continue;
        const str path = slot ? str() : uploaded_prompt_file(account, upload.column);
        if (!slot && path.empty()) continue;
        if (!is_playable_wav_image(posted->second)) {
            log_form(log_category::WEBSERVER, 3, connection.domain,
                     str::sprintf("Prompt upload for %s refused: not a mono 8000 Hz PCM or GSM WAVE file",
                                  str::make_arg(upload.column)));
            refused = str("true");
            continue;
        }
        if (slot) {
            str stored;
            if (!store_prompt_recording(*slot, posted->second, stored))
                log_form(log_category::WEBSERVER, 3, connection.domain,
                         str::sprintf("Could not store the prompt %s", str::make_arg(upload.column)));
            continue;
        }
        send_delete_file(path, true);
        // A prompt whose file could not be written is not named in the row.
        if (!write_whole_file(posted->second, path)) {
            log_form(log_category::WEBSERVER, 3, connection.domain,
                     str::sprintf("Could not write the prompt %s", str::make_arg(path)));
            continue;
        }
        type_table.set(row, upload.column, path, false);
    }
}

// A picture's extension: one of the image kinds phones and pages show, so
// that the picture's name never ends as a recording's does.
bool picture_extension_allowed(const str& extension)
{
    for (const char* allowed : {".bmp", ".png", ".jpg", ".jpeg", ".gif"})
        if (extension.equals_nocase(allowed)) return true;
    return false;
}

void store_picture(http_request& connection, int account, table& type_table, int row) REQUIRES(ctrl_run_mutex)
{
    const str hint = form_field(connection, "image_hint");
    upload_item upload;
    if (hint.empty() || !read_upload_item(hint, upload) || !type_table.has_column(upload.column) ||
        !type_column_allowed(form_session(connection), users.get(account, users_col::type), upload.column))
        return;
    const str image = form_field(connection, upload.field);
    if (image.empty()) return;
    // A page's file input cannot say what it holds: without a posted
    // extension the picture is named by its own bytes.
    const str kind = picture_image_type(image);
    str extension = form_field(connection, "file_ext");
    if (extension.empty()) extension = kind == "image/png" ? str(".png") : kind == "image/gif" ? str(".gif") : str(".jpg");
    if (!picture_extension_allowed(extension) || kind.empty()) {
        log_form(log_category::WEBSERVER, 3, connection.domain,
                 str("Picture upload refused: not a PNG, JPEG or GIF image"));
        refuse_field(form_session(connection), connection.domain, upload.field,
                     str("only a PNG, JPEG or GIF picture is taken; the picture was not changed"));
        return;
    }
    // The picture's name is the account's own ("extensions12.png"), as the
    // phones' look-up of a caller's picture expects; the posted prefix
    // would let a form write over any file of the recordings folder.
    const str name = str::sprintf("%s%d%s", str::make_arg(users.get(account, users_col::type)), str::make_arg(account),
                                  str::make_arg(extension));
    const str earlier = account_picture_file(account);
    if (!write_whole_file(image, str("recordings/") + name)) {
        log_form(log_category::WEBSERVER, 3, connection.domain,
                 str::sprintf("Could not write the picture %s", str::make_arg(name)));
        return;
    }
    // A picture of another kind than the one it replaces has another name:
    // the old file would stay behind, named by no column.
    if (!earlier.empty() && earlier != str("recordings/") + name) remove_file(earlier);
    type_table.set(row, upload.column, str("http://{x-pre-http}/images/") + name, false);
}

void edit_names(http_request& connection, int account, const str& type) REQUIRES(ctrl_run_mutex)
{
    const str hint = form_field(connection, "alias_hint");
    if (hint.empty()) return;
    const str field = hint.field(0, ':');
    const str posted = form_field(connection, field);
    if (posted == account_alias_displays(account, false)) return;
    session& web_session = form_session(connection);
    const std::list<str> names = split_list(posted, ' ');
    if (names.empty()) {
        // An account without a name could not be called nor signed in to.
        refuse_field(web_session, connection.domain, field,
                     str("the account needs at least one number or name; its numbers were not changed"));
        return;
    }
    account_requester requester = web_session.requester();
    requester.variables[str("id")] = str(account, 1);
    requester.variables[str("domain")] = str(connection.domain, 1);
    if (setup_account(requester, names, type) != 0) return;
    // setup_account changes nothing when it refuses one name, so the page
    // says why beside the list the administrator typed.
    const char* reason = "no usable number or name was given; its numbers were not changed";
    if (requester.variables[str("user_exists")] == "true")
        reason = "a number or name given belongs to another account, or is not one you may give; its numbers "
                 "were not changed";
    else if (requester.variables[str("no_permission")] == "true")
        reason = "you may not change the numbers of this account";
    refuse_field(web_session, connection.domain, field, str(reason));
}

void store_plain_column(http_request& connection, int account, const str& type, table& type_table, int row,
                        const str& column, const str& value) REQUIRES(ctrl_run_mutex)
{
    session& web_session = form_session(connection);
    if (!type_table.has_column(column) || !type_column_allowed(web_session, type, column)) return;
    if (type == "extensions" && is_secret_column(column)) {
        if (value == "*") {
            type_table.set(row, column, column == "mb_pin" ? random_pin() : random_password(), false);
            return;
        }
        // The page never shows a secret, so its field comes back empty
        // unless someone typed a new one: empty keeps the stored secret.
        if (value.empty()) return;
    }
    if (!file_column_value_allowed(account, type, column, value)) {
        refuse_field(web_session, connection.domain, column, str(file_column_refusal));
        return;
    }
    if (apply_account_parameter(web_session, type, account, row, column, value)) {
        if (column == "ani") log_ani_refused(connection.domain);
        return;
    }
    type_table.set(row, column, value, false);
}

// table:column:variable. The row is the session variable's, which must be
// the account's own row of that table.
void store_table_column(http_request& connection, int account, const str& type, int type_row, const str& name,
                        const str& value) REQUIRES(ctrl_run_mutex)
{
    const str table_name = name.field(0, ':');
    const str column = name.field(1, ':');
    const str variable = name.field(2, ':');
    session& web_session = form_session(connection);
    const bool users_table = table_name == "users";
    if (users_table && !users_column_allowed(web_session, column)) {
        // A caller number the page shows but this administrator may not
        // give: said beside the field when he changed it, not dropped.
        const column_rule* rule = find_column_rule(table_name, column);
        if (rule != nullptr && rule->writer == column_writer::caller_id &&
            table_access::whole(users).get(account, column) != value) {
            log_ani_refused(connection.domain);
            refuse_field(web_session, connection.domain, column,
                         str(writer_refusal(web_session.role(), rule->writer)));
        }
        return;
    }
    if (!users_table && (table_name != type || !type_column_allowed(web_session, type, column))) return;
    // The field's own table: "users" or the account's type, checked above.
    table& target = find_table(table_name);
    const int own_row = users_table ? account : type_row;
    const int named = variable.empty() ? 0 : session_variable(web_session, variable).to_int();
    if (named != 0 && named != own_row) return;
    // With or without a session variable the row is the account's own, and
    // its checks (caller-ID rights, registration limits) apply alike.
    const int row = own_row;
    if (!file_column_value_allowed(account, table_name, column, value)) {
        refuse_field(web_session, connection.domain, column, str(file_column_refusal));
        return;
    }
    if (!users_table && type == "extensions" && is_secret_column(column) && value.empty()) return;
    if (apply_account_parameter(web_session, table_name, account, row, column, value)) {
        if (column == "ani") log_ani_refused(connection.domain);
        return;
    }
    target.set(row, column, value, true);
}

bool is_table_column_field(const str& name)
{
    return !name.field(1, ':').empty();
}

void log_changed_parameter(int account, const session& web_session, const str& column, const str& value)
    REQUIRES(ctrl_run_mutex)
{
    const auto extensions_column = extensions.column_named(column);
    const bool enciphered =
        extensions_column && extensions.is_encrypted(*extensions_column);
    const str shown = enciphered ? str("**********") : value;
    add_extlog(account, web_session.requester(),
               str::sprintf("Change parameter %s to \"%s\"", str::make_arg(column), str::make_arg(shown)));
}

}  // namespace

namespace {

// The page says which change was not made and why; a value posted back as
// stored is no change and says nothing.
void tell_refused(session& web_session, int account, const str& column, const str& stored, const str& value)
    REQUIRES(ctrl_run_mutex)
{
    if (stored == value) return;
    refuse_field(web_session, account_domain(account), column,
                 account_value_refusal(web_session.requester().level, account, column, value));
}

}  // namespace

bool apply_account_parameter(session& web_session, const str& table_name, int account, int row,
                             const str& column, const str& value)
{
    if (table_name == "extensions") {
        const auto extensions_column = extensions.column_named(column);
        const auto stored = [&extensions_column](int at) REQUIRES(ctrl_run_mutex) {
            return extensions_column ? extensions.get(at, *extensions_column) : str();
        };
        // A button list or dial plan of another domain, or a registration
        // limit beyond what the requester may give, is not stored.
        if (!account_value_allowed(web_session.requester().level, account, column, value)) {
            tell_refused(web_session, account, column, stored(users.get(account, users_col::id).to_int()), value);
            return true;
        }
        if (column == "max_regs") {
            if (stored(row) != value) log_changed_parameter(account, web_session, column, value);
            set_extension_value(account, extensions_col::max_regs, value);
            return true;
        }
        const int own_row = users.get(account, users_col::id).to_int();
        if (stored(own_row) != value) log_changed_parameter(account, web_session, column, value);
        set_extension_value(account, column, value);
        return true;
    }
    if (table_name != "users") {
        // Another type's row: a column with a fixed list of words keeps to
        // it; a stored value posted back is no change.
        const str refusal = type_value_refusal(table_name, column, value);
        if (refusal.empty() || find_table(table_name).get(row, column) == value) return !refusal.empty();
        refuse_field(web_session, account_domain(account), column, refusal);
        return true;
    }
    // A dial plan or an emergency location of another domain would route
    // this account's calls by that tenant's rules, or send that tenant's
    // civic address to the emergency service: such a value is not stored.
    if (!account_value_allowed(web_session.requester().level, account, column, value)) {
        tell_refused(web_session, account, column, table_access::whole(users).get(account, column), value);
        return true;
    }
    if (column == "epid") {
        if (value == "*") {
            users.set(account, users_col::epid, generate_epid(), true);
            return true;
        }
        const int holder = users.find(users_col::epid, value);
        if (holder == 0 || holder == account) users.set(account, users_col::epid, value, true);
        return true;
    }
    return false;
}

namespace {

// A user's own change of his web password is proved with the current one,
// whichever spelling of the field carries the new one; refused, none of
// them is stored. The current password itself is no column.
void prove_own_password_change(http_request& connection, int account, std::map<str, str>& fields)
    REQUIRES(ctrl_run_mutex)
{
    const auto given = fields.find(str(current_password_field));
    const str current = given == fields.end() ? str() : given->second;
    if (given != fields.end()) fields.erase(given);
    std::vector<str> changes;
    for (const auto& [name, value] : fields) {
        const str column = is_table_column_field(name) ? name.field(1, ':') : name;
        if (column == "web_pass" && !value.empty()) changes.push_back(name);
    }
    if (changes.empty()) return;
    // A page that asks for the new web password twice sends the second copy
    // (and says so, since an empty field is not sent): the two must agree.
    str refusal;
    const auto twice = fields.find(str("web_pass_twice"));
    if (twice != fields.end() && twice->second == "true") {
        const auto again = fields.find(str("web_pass_again"));
        if (again == fields.end() || again->second != fields[changes.front()])
            refusal = str("the two new web passwords are not the same");
    }
    // The current password's refusal is told beside the current password.
    str refused_field("web_pass");
    if (refusal.empty()) {
        refusal = own_password_change_refusal(connection, account, fields[changes.front()], current);
        refused_field = str(current_password_field);
    }
    if (refusal.empty()) return;
    refuse_field(form_session(connection), connection.domain, refused_field, refusal);
    for (const str& name : changes) fields.erase(name);
}

}  // namespace

void edit_account_form(http_request& connection)
{
    const int account = open_account(connection);
    const str type = users.get(account, users_col::type);
    const int type_row = users.get(account, users_col::id).to_int();
    if (account != 0 && is_account_type_name(type) && type_row != 0) {
        table& type_table = find_table(type);
        form_session(connection).variables[str("upload_refused")] = str("false");
        edit_names(connection, account, type);
        add_unposted_check_boxes(connection);
        store_prompts(connection, account, type_table, type_row);
        store_picture(connection, account, type_table, type_row);
        // The map may grow no further while it is walked.
        std::map<str, str> fields = connection.args;
        prove_own_password_change(connection, account, fields);
        for (const auto& [name, value] : fields) {
            if (is_table_column_field(name)) store_table_column(connection, account, type, type_row, name, value);
            else store_plain_column(connection, account, type, type_table, type_row, name, value);
        }
        if (!type_table.write_row(type_row, true)) tell_not_saved(connection, str("The account"));
        if (form_field(connection, "update_hint") == "true") notify_watchers(account, 0);
    }
}

void edit_files_form(http_request& connection)
{
    const int account = form_session(connection).variable("id").to_int();
    // Greetings are the account's own: a user's, or one the administrator
    // of its domain has open.
    if (!session_may_change_account(connection, account)) return;
    // The uploads first: a greeting sent with the choice of it is listed
    // by the time the choice is looked at. What became of the uploads goes
    // to the page: "refused" when a file was no WAVE file the mailbox can
    // play, "failed" when one could not be written, "stored" when every
    // file sent was taken.
    str choice;
    bool chose = false;
    str outcome;
    const auto note = [&outcome](const char* what) {
        if (outcome != "refused" && outcome != "failed") outcome = str(what);
    };
    for (const auto& [name, value] : connection.args) {
        if (name == "greeting") {
            choice = value;
            chose = true;
            continue;
        }
        const bool upload = !value.empty() && !greeting_wav_file(account, name).empty();
        if (upload && !is_playable_wav_image(value)) {
            refuse_upload(connection, str::sprintf("The upload for %s is not a mono 8000 Hz PCM or GSM WAVE file",
                                                   str::make_arg(name)));
            outcome = str("refused");
            continue;
        }
        if (!greeting_store(account, name, value)) {
            log_form(log_category::WEBSERVER, 3, connection.domain,
                     str::sprintf("Could not store the greeting %s", str::make_arg(name)));
            if (upload) note("failed");
            continue;
        }
        if (upload) note("stored");
    }
    if (chose) greeting_store(account, str("greeting"), choice);
    if (!outcome.empty()) {
        get_session(connection.session_id).variables[str("greeting_upload")] = outcome;
        page_tells_outcome();
    }
}

void clear_registrations_form(http_request& connection)
{
    const int account = open_account(connection);
    if (account != 0) clear_account_registrations(account);
}

void welcome_email_form(http_request& connection)
{
    const int account = open_account(connection);
    if (account == 0) return;
    // A mail that went nowhere (no address, no mail server) is not "Sent.":
    // the page says why.
    const mail_outcome outcome = send_welcome_email(account);
    if (outcome.refusal == mail_refusal::none) return;
    if (outcome.refusal == mail_refusal::no_recipient)
        add_write_refusal(form_session(connection).variables, str("email_address"),
                          str("The account has no e-mail address, so no welcome mail was sent: enter one first."));
    else
        add_write_refusal(form_session(connection).variables, str(),
                          str::sprintf("No welcome mail was sent: %S.%s", str::make_arg(mail_refusal_text(outcome.refusal)),
                                       str::make_arg(mail_refusal_remedy(outcome.refusal, account_domain(account)))));
}

void check_sync_form(http_request& connection)
{
    const int account = open_account(connection);
    const int row = form_field(connection, "checksync").to_int();
    if (account == 0 || row == 0) return;
    // The registration must be one of the account's own phones.
    if (registrations.get(row, registrations_col::tuser).to_int() != account) return;
    send_event_notify(account, row, str("check-sync;reboot=true"), str(), str());
}
