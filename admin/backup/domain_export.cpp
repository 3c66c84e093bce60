#include "admin/backup/domain_export.h"

#include <climits>
#include <vector>

#include "admin/backup/archive_key.h"
#include "admin/backup/tar_file.h"
#include "core/string/file_helpers.h"
#include "core/string/xml_escape.h"
#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "db/archived_row_file.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/voicemail/greeting_files.h"
#include "runtime/log/log.h"

namespace {

const std::vector<domain_record_kind>& record_kinds()
{
    static const std::vector<domain_record_kind> kinds = {
        {"domains", &table_access::whole(domains), {}},
        {"adrbook", &table_access::whole(adrbook), {"user", "domain"}},
        {"webpages", &table_access::whole(webpages), {"user", "domain"}},
        {"users", &table_access::whole(users), {"alias", "domain", "id"}},
        {"trunks", &table_access::whole(trunks), {"domain", "uuid", "status", "minor"}},
        {"dial_plan", &table_access::whole(dial_plan), {"domain"}},
        {"dial_plan_entry", &table_access::whole(dial_plan_entry), {"id"}},
        {"button_list", &table_access::whole(button_lists), {"domain"}},
        {"buttons", &table_access::whole(buttons), {"profile"}},
        {"messages", &table_access::whole(messages), {"user"}},
        {"extensions",
         &table_access::whole(extensions),
         {"dial_plan", "email_status", "vm_indicator", "dnd", "call_return", "call_redial", "avail", "active_calls"}},
        {"acds", &table_access::whole(acds), {"last_state", "usage"}},
        {"attendants", &table_access::whole(attendants), {}},
        {"callingcards", &table_access::whole(callingcards), {}},
        {"colines", &table_access::whole(colines), {"user", "ts", "leg"}},
        {"conferences", &table_access::whole(conferences), {}},
        {"orbits", &table_access::whole(orbits), {}},
        {"hoots", &table_access::whole(hoots), {}},
        {"hunts", &table_access::whole(hunts), {}},
        {"ivrnodes", &table_access::whole(ivrnodes), {}},
        {"srvflags", &table_access::whole(srvflags), {}},
    };
    return kinds;
}

}  // namespace

bool is_account_type(const str& type)
{
    for (const char* known : {"extensions", "acds", "attendants", "callingcards", "colines", "conferences", "orbits",
                              "hoots", "hunts", "ivrnodes", "srvflags"})
        if (type == known) return true;
    return false;
}

namespace {

struct export_state {
    str text;
    std::map<str, str> members;
    int counter = 1;
};

// The key of the export under way; set for its length, under
// ctrl_run_mutex. Without a key the secret columns are left out.
const archive_key* sealing_key GUARDED_BY(ctrl_run_mutex) = nullptr;

// The row's values without the columns the kind leaves out, the secret
// ones (enciphered, or declared secret as PINs and the trace of old
// passwords are, though kept in the clear in the row files) sealed or left
// out, as the configuration backup keeps them. The record names in its mark
// of left-out secrets every secret it left out (beside those the row still
// waits for), so that the import keeps such a room or account closed, or
// notes such a trunk, until its secret is set.
std::map<str, str> record_values(const domain_record_kind& kind, int id) REQUIRES(ctrl_run_mutex)
{
    std::map<str, str> values;
    kind.rows->get_values(id, values);
    for (const str& column : kind.left_out) values.erase(column);
    // Every record names the secrets it left out; an import into a table
    // that keeps no mark of them notes them apart (a trunk's password).
    const str mark_column(table::left_out_secrets_column);
    std::set<str> left_out;
    std::set<str> untold;
    const str untold_prefix(untold_secret_prefix);
    for (const str& word : split_set(values[mark_column], ' ')) {
        if (word.leftstr(untold_prefix.length()) == untold_prefix)
            untold.insert(word.midstr(untold_prefix.length()));
        else
            left_out.insert(word);
    }
    values.erase(mark_column);
    for (auto value = values.begin(); value != values.end();) {
        if (!kind.rows->is_secret(value->first)) {
            ++value;
        } else if (sealing_key == nullptr || !sealing_key->present() || value->second.empty()) {
            // A secret the server drew and told nobody is nothing to wait for.
            if (!value->second.empty() && untold.count(value->first) == 0) left_out.insert(value->first);
            value = values.erase(value);
        } else {
            const str purpose = sealed_value_purpose(str(kind.element), value->first);
            value->second = base64_encode(seal_with_archive_key(*sealing_key, purpose, value->second), INT_MAX);
            ++value;
        }
    }
    // Sealed, such a secret goes with its value and stays untold.
    for (const str& column : untold)
        if (values.count(column) != 0) left_out.insert(untold_prefix + column);
    if (!left_out.empty()) values[mark_column] = join_set(left_out, ' ');
    return values;
}

// An id column replaced by the name of the row it points to; no name (no
// such row) removes the column.
template <class C>
void replace_by_name(std::map<str, str>& values, const char* column, const typed_table<C>& rows)
    REQUIRES(ctrl_run_mutex)
{
    const auto found = values.find(str(column));
    if (found == values.end()) return;
    const int id = found->second.to_int();
    const str name = id > 0 ? rows.get(id, C::name) : str();
    if (name.empty())
        values.erase(found);
    else
        found->second = name;
}

// The file at path becomes the next numbered member and the column names
// it; a missing or empty file removes the column.
void attach_recording(const str& path, const str& column, std::map<str, str>& row, export_state& state)
{
    // Column values name the files: only a name inside the recordings
    // folder, where the server keeps every file an account's rows name, is
    // read, so no row can pull another file (the settings file, a row file,
    // another tenant's) into the archive.
    static constexpr row_file_column recordings{"", "", "recordings/", true, nullptr};
    const str content =
        path.empty() || confined_row_file(recordings, path).empty() ? str() : read_whole_file(path, true);
    if (content.empty()) {
        row.erase(column);
        return;
    }
    const str member(state.counter++, 1);
    state.members[member] = content;
    row[column] = member;
}

void append_rows(export_state& state, const char* kind_name, const std::set<int>& ids) REQUIRES(ctrl_run_mutex)
{
    const domain_record_kind& kind = *find_record_kind(str(kind_name));
    for (int id : ids) state.text += xml_element(record_values(kind, id), str(kind_name));
}

void append_extension_body(export_state& state, int account, int extension) REQUIRES(ctrl_run_mutex)
{
    const str account_text(account, 1);
    std::map<str, str> values = record_values(*find_record_kind(str("extensions")), extension);
    if (values[str("name_use")] == "true")
        attach_recording(name_recording_file(account), str("name_use"), values, state);
    else
        values.erase(str("name_use"));

    const str active = values[str("personal")];
    str numbers;
    str active_number;
    for (const str& greeting : split_list(values[str("personal_greetings")], ' ')) {
        const str path = personal_greeting_file(account, greeting);
        std::map<str, str> one;
        attach_recording(path, str("file"), one, state);
        if (one.empty()) continue;
        if (!numbers.empty()) numbers += " ";
        numbers += one[str("file")];
        if (path == active) active_number = one[str("file")];
    }
    values[str("personal_greetings")] = numbers;
    values[str("personal")] = active_number;

    const str picture = account_picture_file(account);
    if (!picture.empty()) {
        std::map<str, str> one;
        attach_recording(picture, str("file"), one, state);
        if (!one.empty()) values[str("picture")] = one[str("file")];
    }
    state.text += "<body>";
    state.text += xml_element(values, str());
    append_rows(state, "adrbook", adrbook.select(adrbook_col::user, account_text));
    append_rows(state, "webpages", webpages.select(webpages_col::user, account_text));
    const domain_record_kind& message_kind = *find_record_kind(str("messages"));
    for (int message : messages.select(messages_col::user, account_text)) {
        std::map<str, str> row = record_values(message_kind, message);
        attach_recording(row_file(messages, message, messages_col::filename), str("filename"), row, state);
        state.text += xml_element(row, str("messages"));
    }
    state.text += "</body>";
}

void append_type_body(export_state& state, int account, const domain_record_kind& kind, int row)
    REQUIRES(ctrl_run_mutex)
{
    std::map<str, str> values = record_values(kind, row);
    const str type(kind.element);
    // The recorded prompts its row names and owns; a file the row names but
    // does not own (another account's) stays out.
    for (const str& column : prompt_columns(type)) {
        const std::optional<prompt_slot> slot = account_prompt_slot(account, column);
        const str file = slot ? prompt_slot_file(*slot) : str();
        attach_recording(!file.empty() && prompt_file_owned(*slot, file) ? file : str(), column, values, state);
    }
    if (type == "acds") {
        replace_by_name(values, "moh", mohs);
    } else if (type == "colines") {
        replace_by_name(values, "trunk", trunks);
    }
    state.text += xml_element(values, str("body"));
}

void append_account(export_state& state, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    const str account_text(account, 1);
    std::map<str, str> values = record_values(*find_record_kind(str("users")), account);
    const str type = users.get(account, users_col::type);
    const int row = users.get(account, users_col::id).to_int();
    replace_by_name(values, "dial_plan", dial_plan);
    replace_by_name(values, "location", locations);
    state.text += "<users>";
    state.text += xml_element(values, str());
    const str primary = account_name(account);
    str primary_display;
    str names;
    str displays;
    for (int alias : user_alias.select(user_alias_col::user, account_text)) {
        const str name = user_alias.get(alias, user_alias_col::name);
        const str display = user_alias.get(alias, user_alias_col::display);
        if (name == primary && primary_display.empty()) {
            primary_display = display;
            continue;
        }
        if (!names.empty()) names += " ";
        names += name;
        if (!displays.empty()) displays += " ";
        displays += display;
    }
    state.text += str::sprintf("<primary>%s</primary><pd>%s</pd>", str::make_arg(xml_escape(primary)),
                               str::make_arg(xml_escape(primary_display)));
    if (!names.empty())
        state.text += str::sprintf("<alias>%s</alias><ad>%s</ad>", str::make_arg(xml_escape(names)),
                                   str::make_arg(xml_escape(displays)));
    const domain_record_kind* kind = find_record_kind(type);
    if (type == "extensions") {
        append_extension_body(state, account, row);
    } else if (is_account_type(type) && kind != nullptr) {
        append_type_body(state, account, *kind, row);
    } else {
        const str line = str::sprintf("Cannot serialize type %s", str::make_arg(type));
        if (log_wanted_with_domain(log_category::GENERAL, 0, domain))
            log_add_with_domain(log_category::GENERAL, 0, domain, line);
    }
    state.text += "</users>";
}

}  // namespace

const domain_record_kind* find_record_kind(const str& element)
{
    for (const domain_record_kind& kind : record_kinds())
        if (element == kind.element) return &kind;
    return nullptr;
}

str xml_element(const std::map<str, str>& values, const str& tag)
{
    str text;
    if (!tag.empty()) text += str("<") + tag + ">";
    for (const auto& [column, value] : values) {
        if (value.empty()) continue;
        text += str("<") + column + ">" + xml_escape(value) + "</" + column + ">";
    }
    if (!tag.empty()) text += str("</") + tag + ">";
    return text;
}

str sealed_value_purpose(const str& kind, const str& column)
{
    return kind + "/" + column;
}

void export_domain(int domain, std::list<str>& output, const str& passphrase)
{
    const archive_key key = make_archive_key(passphrase);
    sealing_key = &key;
    export_state state;
    const str domain_text(domain, 1);
    state.text = "<?xml version=\"1.0\"?>\r\n<domain>";
    std::map<str, str> values = record_values(*find_record_kind(str("domains")), domain);
    replace_by_name(values, "default_dialplan", dial_plan);
    replace_by_name(values, "moh", mohs);
    replace_by_name(values, "default_location", locations);
    state.text += xml_element(values, str("domains"));
    for (int alias : domain_alias.select(domain_alias_col::domain, domain_text))
        state.text += str("<alias>") + xml_escape(domain_alias.get(alias, domain_alias_col::name)) + "</alias>";
    append_rows(state, "adrbook", adrbook.select(adrbook_col::domain, domain_text, adrbook_col::user, str()));
    append_rows(state, "webpages", webpages.select(webpages_col::domain, domain_text, webpages_col::user, str()));

    const std::set<int> accounts = users.select(users_col::domain, domain_text);
    // The import finds an extension's button list again by its name.
    for (int account : accounts) {
        if (users.get(account, users_col::type) != "extensions") continue;
        const int row = users.get(account, users_col::id).to_int();
        const int profile = extensions.get(row, extensions_col::profile).to_int();
        if (row == 0 || profile == 0) continue;
        const str name = button_lists.get(profile, button_lists_col::name);
        if (extensions.get(row, extensions_col::profilename) != name) extensions.set(row, extensions_col::profilename, name, true);
    }
    for (int account : accounts) append_account(state, domain, account);

    append_rows(state, "trunks", trunks.select(trunks_col::domain, domain_text));
    const domain_record_kind& plan_kind = *find_record_kind(str("dial_plan"));
    const domain_record_kind& entry_kind = *find_record_kind(str("dial_plan_entry"));
    for (int plan : dial_plan.select(dial_plan_col::domain, domain_text)) {
        state.text += str("<dial_plan>") + xml_element(record_values(plan_kind, plan), str());
        for (int entry : dial_plan_entry.select(dial_plan_entry_col::id, str(plan, 1))) {
            std::map<str, str> entry_values = record_values(entry_kind, entry);
            if (entry_values[str("trunk")].to_int() != 0) replace_by_name(entry_values, "trunk", trunks);
            state.text += xml_element(entry_values, str("dial_plan_entry"));
        }
        state.text += "</dial_plan>";
    }
    const domain_record_kind& list_kind = *find_record_kind(str("button_list"));
    const domain_record_kind& button_kind = *find_record_kind(str("buttons"));
    for (int list : button_lists.select(button_lists_col::domain, domain_text)) {
        state.text += str("<button_list>") + xml_element(record_values(list_kind, list), str());
        for (int button : buttons.select(buttons_col::profile, str(list, 1))) {
            std::map<str, str> button_values = record_values(button_kind, button);
            const int user = button_values[str("user")].to_int();
            if (user != 0) {
                const str name = account_name(user);
                if (name.empty())
                    button_values.erase(str("user"));
                else
                    button_values[str("user")] = name;
            }
            state.text += xml_element(button_values, str("buttons"));
        }
        state.text += "</button_list>";
    }
    state.text += "</domain>";
    sealing_key = nullptr;

    tar_file archive;
    archive.add_file(str("domain.xml"), state.text);
    for (const auto& [name, content] : state.members) archive.add_file(name, content);
    archive.add_file(str(archive_key_member), archive_key_text(key, str("domain")));
    archive.finish(output);
}
