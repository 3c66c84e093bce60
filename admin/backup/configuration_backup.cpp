#include "admin/backup/configuration_backup.h"

#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin/backup/archive_key.h"
#include "admin/backup/domain_members.h"
#include "admin/backup/secrets_to_set.h"
#include "admin/backup/tar_file.h"
#include "core/string/batched_writes.h"
#include "core/string/file_helpers.h"
#include "core/string/xml_escape.h"
#include "core/xml/xml_tree.h"
#include "db/archived_row_file.h"
#include "db/row_domains.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/administrator_names.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/accounts/accounts.h"
#include "runtime/log/log.h"
#include "runtime/settings/secret_settings.h"
#include "runtime/settings/setting_owners.h"
#include "runtime/settings/settings.h"
#include "server/restore_restart.h"
#include "server/settings.h"

namespace {

constexpr int block_size = tar_block_size;

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, str());
}

// The settings file's member name: its last path segment, so that a
// settings file named with a folder (--config) still gives a relative name.
str settings_member_name()
{
    const int slash = settings_file.rfind(str("/"));
    return slash < 0 ? settings_file : settings_file.midstr(slash + 1);
}

bool ends_with(const str& text, const char* tail)
{
    const int n = static_cast<int>(std::strlen(tail));
    return text.length() >= n && text.rightstr(n) == tail;
}

bool begins_with(const str& text, const char* head)
{
    const int n = static_cast<int>(std::strlen(head));
    return text.length() >= n && text.leftstr(n) == head;
}

// True when the relative name lies below one of the table folders.
bool is_below_configuration_folder(const str& name)
{
    const int slash = name.find(str("/"));
    if (slash <= 0) return false;
    const str folder = name.leftstr(slash);
    for (const str& known : configuration_folders())
        if (known == folder) return true;
    return false;
}

// What another maker's archive keeps of a setting that is no secret but
// holds one: the trusted SOAP clients' "name:password" entries sign in as
// the super administrator and go (the address entries stay), the SNMP
// community is left empty. The value as it is otherwise.
str shared_setting_value(int number, const str& value)
{
    if (number == number_of(setting::ip_snmp_community)) return str();
    if (number != number_of(setting::soap_trusted_ip)) return value;
    const str blanks(" \t\r\n");
    str kept;
    for (int i = 0;; i++) {
        const str entry = value.word(i, blanks);
        if (entry.empty()) break;
        if (entry.contains(':')) continue;
        if (!kept.empty()) kept += ' ';
        kept += entry;
    }
    return kept;
}

// The settings file's text with every secret setting's value blanked, and
// for another maker than the super administrator the secrets other settings
// hold; the text as it is when nothing changes, or when it is no settings
// file (which would load as the defaults anyway).
str settings_without_secrets(const str& content, writer_role maker)
{
    const xml_tree root(content, true);
    if (root.get_name() != "pbx-config") return content;
    str rest = root.get_body();
    str body;
    bool blanked = false;
    while (!rest.empty()) {
        const str element = xml_cut_element(rest);
        const xml_tree child(element.trim(whitespace_str), false);
        const int number = registry_index(child.get_name());
        if (number < registry_count && secret_setting(number) && !child.get_value().empty()) {
            body += str("<") + child.get_name() + "/>";
            blanked = true;
        } else if (number < registry_count && maker != writer_role::super_admin &&
                   shared_setting_value(number, child.get_value()) != child.get_value()) {
            body += str("<") + child.get_name() + ">" + xml_escape(shared_setting_value(number, child.get_value())) +
                    "</" + child.get_name() + ">";
            blanked = true;
        } else {
            body += element;
        }
    }
    if (!blanked) return content;
    return str("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>") + body + "</pbx-config>";
}

// A member as the archive carries it: a row file, which lies right in its
// table's folder, with its secrets kept (and enciphered) or left out; any
// other file as it is.
str archived_member(const str& path, const str& content, bool keep_secrets) REQUIRES(ctrl_run_mutex)
{
    const int slash = path.find(str("/"));
    if (slash <= 0 || path.midstr(slash + 1).find(str("/")) >= 0 || !ends_with(path, ".xml")) return content;
    // Every stored table, the administrators' among them: a table missed
    // here would go into an archive with its passwords.
    const table* rows = find_stored_table(path.leftstr(slash));
    return rows == nullptr ? content : archived_row_file(*rows, content, keep_secrets);
}

// The notes line of a restored row file whose table keeps no mark of its
// left-out secrets; empty for any other member.
str unmarked_row_note(const str& path, const str& content) REQUIRES(ctrl_run_mutex)
{
    const int slash = path.find(str("/"));
    if (slash <= 0 || !ends_with(path, ".xml")) return str();
    const str id = path.midstr(slash + 1, path.length() - slash - 5);
    if (id.to_int() <= 0 || str(id.to_int(), 1) != id) return str();
    const table* rows = find_stored_table(path.leftstr(slash));
    if (rows == nullptr || rows->has_column(str(table::left_out_secrets_column))) return str();
    return left_out_note(path.leftstr(slash), id, content);
}

// The column of a restored row file that names a file outside the folder
// such files lie in (a message naming the settings file, another table's
// row, a path from the root); empty when every file column stays inside,
// and for any member that is no row file of a table with such columns.
str stray_file_column(const str& path, const str& content) REQUIRES(ctrl_run_mutex)
{
    const int slash = path.find(str("/"));
    if (slash <= 0 || !ends_with(path, ".xml")) return str();
    const str folder = path.leftstr(slash);
    bool names_files = false;
    for (const row_file_column& entry : row_file_columns())
        if (folder == entry.table) names_files = true;
    const table* rows = names_files ? find_stored_table(folder) : nullptr;
    if (rows == nullptr) return str();
    std::map<str, str> values;
    rows->row_file_values(content, values);
    for (const auto& [column, value] : values) {
        const row_file_column* entry = find_row_file_column(folder, column);
        if (entry != nullptr && !value.empty() && confined_row_file(*entry, value).empty()) return column;
    }
    return str();
}

// The members of domains out of the maker's reach while a backup is made;
// null when he reaches every domain.
domain_members* backup_out_of_reach GUARDED_BY(ctrl_run_mutex) = nullptr;

// A member the backup leaves out becomes empty, which the archive skips.
str member_with_secrets(const str& path, const str& content) REQUIRES(ctrl_run_mutex)
{
    if (backup_out_of_reach != nullptr && backup_out_of_reach->out_of_reach(path, content)) return str();
    return archived_member(path, content, true);
}

str member_without_secrets(const str& path, const str& content) REQUIRES(ctrl_run_mutex)
{
    if (backup_out_of_reach != nullptr && backup_out_of_reach->out_of_reach(path, content)) return str();
    return archived_member(path, content, false);
}

// The table folders in the order the domains' members are judged in: the
// recordings, which rows name, after every table.
std::list<str> folders_rows_first()
{
    std::list<str> folders = configuration_folders();
    folders.remove(str("recordings"));
    folders.push_back(str("recordings"));
    return folders;
}

// Every file below the folder, depth first.
void each_file_below(const str& folder, const std::function<void(const str&)>& visit)
{
    std::list<dir_entry> entries;
    list_directory(entries, folder);
    for (const dir_entry& entry : entries) {
        if (entry.is_link) continue;
        const str path = folder + "/" + entry.name;
        if (entry.is_dir)
            each_file_below(path, visit);
        else
            visit(path);
    }
}

// What a restore by another administrator leaves of the domains the super
// administrator hid: their row files, by table and id, with the values
// they hold (secrets opened, to be written again under the column key the
// restore leaves), and their other files as they lie.
struct hidden_domain_files {
    struct kept_row {
        str folder;
        int id = 0;
        std::map<str, str> values;
    };
    std::vector<kept_row> rows;
    std::map<str, str> files;
    // Every path above, which the archive's members do not replace.
    std::set<str> paths;
};

// The phones registered now are the server's live state, not configuration:
// a restore keeps them and takes none from the archive, whose bindings are
// those of the moment it was made (or of another server). Each is kept for
// the account it was bound to, known by its domain and name: where the
// restored rows give that account another id the binding follows it, and
// where they hold no such account the binding goes.
const char* const registrations_folder = "registrations";

bool registration_member(const str& name)
{
    return name == registrations_folder || name.leftstr(int(std::strlen(registrations_folder)) + 1) ==
                                               str(registrations_folder) + "/";
}

struct kept_binding {
    std::vector<str> values;  // by column
    str name;                 // of the bound account
    str domain;
    str owner_name;  // of the account whose phone registered ("fuser")
    str owner_domain;
};

std::vector<kept_binding> live_bindings() REQUIRES(ctrl_run_mutex)
{
    std::vector<kept_binding> kept;
    // Bindings forgotten across a restart are forgotten across a restore.
    if (ctrl_read_registry(setting::save_registration) != "true") return kept;
    const auto identity = [](const str& id, str& name, str& domain) REQUIRES(ctrl_run_mutex) {
        const int account = id.to_int();
        if (account == 0 || !users.exists(account)) return;
        name = account_name(account);
        domain = domain_name(account_domain(account));
    };
    for (int row : registrations.select()) {
        kept_binding binding;
        for (int c = 0; c < typed_table<registrations_col>::column_count; c++)
            binding.values.push_back(registrations.get(row, registrations_col(c)));
        identity(registrations.get(row, registrations_col::tuser), binding.name, binding.domain);
        identity(registrations.get(row, registrations_col::fuser), binding.owner_name, binding.owner_domain);
        if (!binding.name.empty()) kept.push_back(binding);
    }
    return kept;
}

int restored_account(const str& name, const str& domain) REQUIRES(ctrl_run_mutex)
{
    if (name.empty()) return 0;
    const int found = find_domain(domain);
    return found == 0 ? 0 : find_account(found, name);
}

void put_back_bindings(const std::vector<kept_binding>& kept) REQUIRES(ctrl_run_mutex)
{
    int dropped = 0;
    for (const kept_binding& binding : kept) {
        const int account = restored_account(binding.name, binding.domain);
        if (account == 0) {
            dropped++;
            continue;
        }
        const int owner =
            binding.owner_name.empty() ? account : restored_account(binding.owner_name, binding.owner_domain);
        // A binding of a domain hidden from the restorer is back already,
        // with the rest of that domain's rows.
        const str& call_id = binding.values[size_t(registrations_col::callid)];
        const int same = registrations.first_where(registrations_col::callid, call_id, registrations_col::event,
                                                   binding.values[size_t(registrations_col::event)]);
        if (same != 0 && registrations.get(same, registrations_col::tuser) == str(account, 1)) continue;
        const int row = registrations.add(false);
        for (int c = 0; c < typed_table<registrations_col>::column_count; c++)
            registrations.set(row, registrations_col(c), binding.values[size_t(c)], false);
        registrations.set(row, registrations_col::tuser, str(account, 1), false);
        // The domain's row may be another one in the restored tables too.
        if (!binding.values[size_t(registrations_col::domain)].empty())
            registrations.set(row, registrations_col::domain, str(account_domain(account), 1), false);
        const int phone_owner = owner == 0 ? account : owner;
        registrations.set(row, registrations_col::fuser, str(phone_owner, 1), true);
        // The key list the binding shows is found again in the restored
        // rows (its id is the old tables'), as a change of the account's
        // profile finds it; the restart indexed the keys of the bindings it
        // read, and this one's light up too.
        const str& list_name = binding.values[size_t(registrations_col::list_name)];
        if (registration_hooks.get_account_button_list) {
            const int list = registration_hooks.get_account_button_list(phone_owner, list_name);
            registrations.set(row, registrations_col::buttons, list != 0 ? str(list, 1) : str(), true);
        }
        if (binding.values[size_t(registrations_col::event)].empty() &&
            registration_hooks.update_button_subscription_index)
            registration_hooks.update_button_subscription_index(phone_owner, row, true);
    }
    if (dropped > 0)
        log_general(0, str::sprintf("Configuration: %d registrations of accounts the restored configuration does not "
                                    "hold were dropped",
                                    str::make_arg(dropped)));
}

hidden_domain_files files_of_hidden_domains() REQUIRES(ctrl_run_mutex)
{
    // The files are judged as they will be once every queued write landed.
    table::hand_off_lazy_rows();
    flush_handed_off_writes();
    hidden_domain_files kept;
    const domain_reader reader(writer_role::system_admin);
    domain_members hidden([&reader](int domain) REQUIRES(ctrl_run_mutex) { return reader.reaches_domain(domain); },
                          stored_rows());
    for (const str& folder : folders_rows_first()) {
        each_file_below(folder, [&](const str& path) REQUIRES(ctrl_run_mutex) {
            // A row file is judged by its values; any other file by its name,
            // and read only when it is kept.
            int id = 0;
            const table* rows = row_file_member(path, id);
            const str content = rows != nullptr ? read_whole_file(path, true) : str();
            if ((rows != nullptr && content.empty()) || !hidden.out_of_reach(path, content)) return;
            kept.paths.insert(path);
            if (rows != nullptr) {
                hidden_domain_files::kept_row& row = kept.rows.emplace_back();
                row.folder = rows->get_name();
                row.id = id;
                rows->row_file_values(content, row.values);
            } else {
                kept.files[path] = read_whole_file(path, true);
            }
        });
    }
    return kept;
}

// The kept rows back in their tables, under the column key now in use.
// False when a row could not be written.
bool put_back_hidden_rows(const hidden_domain_files& kept) REQUIRES(ctrl_run_mutex)
{
    bool written = true;
    for (const hidden_domain_files::kept_row& row : kept.rows) {
        table* rows = find_stored_table(row.folder);
        if (rows == nullptr) continue;
        rows->set_values(row.id, row.values, true);
        if (!rows->write_row(row.id, true)) written = false;
    }
    return written;
}

// The secret settings as the server holds them, the text sealed into the
// archive key member: every one in the super administrator's archives, none
// in another maker's. Each secret setting is his (no administrator may
// change one), and his password's MD5 is what the REST sign-in takes, the
// random half of the column key what opens every row's enciphered columns:
// another maker's archive keeps its rows' secrets under the key the server
// alone holds, and its restore keeps the server's secrets.
str secret_settings_text(writer_role maker)
{
    str text("<settings>");
    for (int number = 0; number < registry_count; number++) {
        if (!secret_setting(number) || maker != writer_role::super_admin) continue;
        const str name = registry_name(static_cast<setting>(number));
        text += str("<") + name + ">" + xml_escape(registry_value(static_cast<setting>(number))) + "</" + name + ">";
    }
    return text + "</settings>";
}

// The secret settings of an opened sealed text over the server's own: a
// setting it does not name (none, in an archive another administrator
// than the super administrator made) keeps the server's value.
std::map<int, str> secret_settings_of(const str& sealed_text, std::map<int, str> values)
{
    const xml_tree root(sealed_text, false);
    str rest = root.get_body();
    while (!rest.empty()) {
        const xml_tree child(xml_cut_element(rest).trim(whitespace_str), false);
        const int number = registry_index(child.get_name());
        if (number < registry_count && secret_setting(number)) values[number] = child.get_value();
    }
    return values;
}

// The secret settings the server holds now, kept by the restore of an
// archive that carries none.
std::map<int, str> current_secret_settings()
{
    std::map<int, str> values;
    for (int number = 0; number < registry_count; number++)
        if (secret_setting(number)) values[number] = registry_value(static_cast<setting>(number));
    return values;
}

// An installation page copy (no domain, no account) as the server holds it.
struct installation_page {
    str name;
    str timestamp;
    str content;
};

std::vector<installation_page> installation_pages() REQUIRES(ctrl_run_mutex)
{
    std::vector<installation_page> pages;
    for (int row : webpages.select(webpages_col::domain, str(), webpages_col::user, str()))
        pages.push_back({webpages.get(row, webpages_col::name), webpages.get(row, webpages_col::timestamp),
                         webpages.get(row, webpages_col::content)});
    return pages;
}

bool same_pages(const std::vector<installation_page>& one, const std::vector<installation_page>& other)
{
    std::map<str, str> texts;
    for (const installation_page& page : one) texts[page.name] = page.content;
    if (one.size() != other.size()) return false;
    for (const installation_page& page : other) {
        const auto found = texts.find(page.name);
        if (found == texts.end() || found->second != page.content) return false;
    }
    return true;
}

// The restored installation copies give way to the kept ones. False when a
// row could not be written.
bool put_back_installation_pages(const std::vector<installation_page>& pages) REQUIRES(ctrl_run_mutex)
{
    for (int row : webpages.select(webpages_col::domain, str(), webpages_col::user, str())) webpages.remove(row);
    bool written = true;
    for (const installation_page& page : pages) {
        const int row = webpages.add(false);
        if (row == 0) {
            written = false;
            continue;
        }
        webpages.set(row, webpages_col::name, page.name, false);
        webpages.set(row, webpages_col::timestamp, page.timestamp, false);
        webpages.set(row, webpages_col::content, page.content, false);
        if (!webpages.write_row(row, true)) written = false;
    }
    return written;
}

// The system administrators (no domain) as the server holds them, by row
// id: a session names its administrator by that id.
std::map<int, std::map<str, str>> system_administrators() REQUIRES(ctrl_run_mutex)
{
    std::map<int, std::map<str, str>> kept;
    for (int row : admins.select(admins_col::domain, str())) table_access::whole(admins).get_values(row, kept[row]);
    return kept;
}

// The phones' parameters by name, with their values: they are rendered into
// every domain's phone files with the phones' accounts and passwords and
// say where every phone fetches its firmware and applications, so another
// administrator's restore keeps them as they are.
std::map<str, str> phone_parameters() REQUIRES(ctrl_run_mutex)
{
    std::map<str, str> kept;
    for (int row = pnp_parms.first(); row != 0; row = pnp_parms.next(row))
        kept.emplace(pnp_parms.get(row, pnp_parms_col::name), pnp_parms.get(row, pnp_parms_col::value));
    return kept;
}

// Every parameter the archive changed takes its kept value again; one the
// archive brought that the server did not have goes. True when nothing was
// changed; changed tells whether anything was.
bool put_back_phone_parameters(const std::map<str, str>& kept, bool& changed) REQUIRES(ctrl_run_mutex)
{
    changed = false;
    bool written = true;
    std::vector<int> rows;
    for (int row = pnp_parms.first(); row != 0; row = pnp_parms.next(row)) rows.push_back(row);
    for (int row : rows) {
        const auto found = kept.find(pnp_parms.get(row, pnp_parms_col::name));
        if (found == kept.end()) {
            changed = true;
            if (!pnp_parms.remove(row)) written = false;
            continue;
        }
        if (pnp_parms.get(row, pnp_parms_col::value) == found->second) continue;
        changed = true;
        if (!pnp_parms.set(row, pnp_parms_col::value, found->second, true)) written = false;
    }
    return written;
}

bool write_administrator(int row, const std::map<str, str>& values) REQUIRES(ctrl_run_mutex)
{
    table_access::whole(admins).set_values(row, values, true);
    return admins.write_row(row, true);
}

// The restored system administrators give way to the kept ones, at their
// ids; a restored domain administrator on one of those ids moves to a new
// one. Values are written under the column key now in use, which the
// restore may have replaced. False when a row could not be written.
bool put_back_system_administrators(const std::map<int, std::map<str, str>>& kept) REQUIRES(ctrl_run_mutex)
{
    std::vector<std::map<str, str>> moved;
    bool written = true;
    for (int row : admins.select()) {
        const bool system = admins.get(row, admins_col::domain).empty();
        if (!system && kept.count(row) == 0) continue;
        if (!system) table_access::whole(admins).get_values(row, moved.emplace_back());
        if (!admins.remove(row)) written = false;
    }
    for (const auto& [row, values] : kept)
        if (!write_administrator(row, values)) written = false;
    for (const std::map<str, str>& values : moved) {
        const int row = admins.add(false);
        if (row == 0 || !write_administrator(row, values)) written = false;
    }
    return written;
}

// A restored domain administrator whose name the master login or a kept
// system administrator signs in with would sign in in his place, or share
// his guard: he goes, and is named. False when a row could not be removed.
bool leave_out_taken_administrator_names() REQUIRES(ctrl_run_mutex)
{
    bool written = true;
    for (int row : admins.select_not(admins_col::domain, str())) {
        const str name = admins.get(row, admins_col::name);
        const int domain = admins.get(row, admins_col::domain).to_int();
        // A hidden domain's rows are the server's own, put back as they were.
        if (domains.get(domain, domains_col::visible) == "false" || !administrator_name_taken(domain, name)) continue;
        const str named = str::sprintf("%s@%s", str::make_arg(name), str::make_arg(domain_name(domain)));
        log_general(0, str::sprintf("Configuration: Left out administrator %s: another administrator signs in with "
                                    "this name",
                                    str::make_arg(named)));
        administrators_left_out_for_names().push_back(named);
        if (!admins.remove(row)) written = false;
    }
    return written;
}

// Which domains the super administrator hid from the other system
// administrators: the visibility of each domain by id, and every name of a
// hidden one, so that a restored domain carrying such a name stays hidden
// whatever id the archive gives it.
struct domain_visibility {
    std::map<int, str> by_id;
    std::set<str> hidden_names;
};

domain_visibility current_visibility() REQUIRES(ctrl_run_mutex)
{
    domain_visibility kept;
    for (int domain = domains.first(); domain != 0; domain = domains.next(domain)) {
        const str visible = domains.get(domain, domains_col::visible);
        kept.by_id[domain] = visible;
        if (visible != "false") continue;
        kept.hidden_names.insert(domains.get(domain, domains_col::name).to_lower());
        for (int alias : domain_alias.select(domain_alias_col::domain, str(domain, 1)))
            kept.hidden_names.insert(domain_alias.get(alias, domain_alias_col::name).to_lower());
    }
    return kept;
}

bool hidden_by_name(const domain_visibility& kept, int domain) REQUIRES(ctrl_run_mutex)
{
    if (kept.hidden_names.count(domains.get(domain, domains_col::name).to_lower()) != 0) return true;
    for (int alias : domain_alias.select(domain_alias_col::domain, str(domain, 1)))
        if (kept.hidden_names.count(domain_alias.get(alias, domain_alias_col::name).to_lower()) != 0) return true;
    return false;
}

// The restored domains take the visibility the server gave them; one that
// bears a hidden domain's name is hidden. False when a row could not be
// written; changed tells whether any was.
bool put_back_visibility(const domain_visibility& kept, bool& changed) REQUIRES(ctrl_run_mutex)
{
    bool written = true;
    changed = false;
    for (int domain = domains.first(); domain != 0; domain = domains.next(domain)) {
        const auto known = kept.by_id.find(domain);
        str wanted = known != kept.by_id.end() ? known->second : domains.get(domain, domains_col::visible);
        if (hidden_by_name(kept, domain)) wanted = str("false");
        if (domains.get(domain, domains_col::visible) == wanted) continue;
        domains.set(domain, domains_col::visible, wanted, false);
        if (!domains.write_row(domain, true)) written = false;
        changed = true;
    }
    return written;
}

struct archive_member {
    str name;
    bool directory = false;
    int64_t offset = 0;
    int64_t size = 0;
};

// Walks every header of the archive. False, with the reason logged, at the
// first one that cannot be used; the key member is handed back apart, and
// members outside the settings file and the table folders are left out of
// the plan with a log line.
bool plan_restore(const str& archive, const str& settings_name, std::vector<archive_member>& plan,
                  archive_member& key_member)
{
    const int64_t total = archive.length();
    int64_t at = 0;
    while (at < total) {
        const int64_t left = total - at;
        tar_header header;
        const tar_block block = read_tar_header(archive, at, header);
        if (block == tar_block::end_block) {
            at += block_size;
            continue;
        }
        if (block == tar_block::not_tar) {
            log_general(0, str("Configuration: This is not a tar file"));
            return false;
        }
        const str& name = header.name;
        const int64_t size = header.size;
        if (size < 0) {
            log_general(0, str::sprintf("Configuration: Invalid length %s", str::make_arg(header.size_field)));
            return false;
        }
        const char type = header.type;
        // The old format has no directory type: a zero type flag marks a
        // regular file, or a directory when the name ends in "/".
        const bool directory = (type == '5' || type == 0) && size == 0 && ends_with(name, "/");
        const bool file = (type == '0' || type == 0) && size > 0 && !ends_with(name, "/");
        if ((!directory && !file) || !tar_name_is_safe(name) || !header.whole ||
            (file && size > left - block_size)) {
            log_general(0, str::sprintf("Configuration: This is not a tar file %s", str::make_arg(name)));
            return false;
        }
        const str path = directory ? name.leftstr(name.length() - 1) : name;
        bool taken = false;
        if (directory) {
            taken = is_below_configuration_folder(path + "/");
        } else {
            taken = path == settings_name || is_below_configuration_folder(path);
        }
        if (file && path == archive_key_member) {
            key_member.name = path;
            key_member.offset = at + block_size;
            key_member.size = size;
        } else if (taken) {
            archive_member member;
            member.name = path;
            member.directory = directory;
            member.offset = at + block_size;
            member.size = size;
            plan.push_back(member);
        } else {
            log_general(0, str::sprintf("Configuration: Leaving out %s", str::make_arg(name)));
        }
        at += block_size + (file ? size + tar_padding(size) : 0);
    }
    return true;
}

// The archive's members that belong to a domain the super administrator
// hid: rows of a hidden domain's id or of a domain the archive names with a
// hidden domain's name, with what they name and the recordings of their
// accounts; an alias row spelled as a hidden domain's name; and every row of any other domain whose link (by id or by the
// file it names) leads into a hidden domain or to nothing. The links are
// judged on the configuration the restore leaves: the archive's rows, with
// the hidden domains' rows the server keeps in place of the archive's at
// their paths, so that a row naming a kept row only by id is judged by that
// row, not as the installation's for want of it in the archive. Each row
// left out is named in left_out_links with the column that sent it.
std::set<str> archive_members_of_hidden_domains(const str& archive, const std::vector<archive_member>& plan,
                                                const std::set<str>& hidden_names, const hidden_domain_files& kept,
                                                std::vector<str>& left_out_links) REQUIRES(ctrl_run_mutex)
{
    // The row files with their content; the other files are judged by name.
    std::map<str, str> row_files;
    std::set<str> other_files;
    for (const archive_member& member : plan) {
        int id = 0;
        if (member.directory) continue;
        if (row_file_member(member.name, id) != nullptr)
            row_files[member.name] = archive.midstr(static_cast<int>(member.offset), static_cast<int>(member.size));
        else
            other_files.insert(member.name);
    }
    const row_source rows(row_files);
    // A domain of the archive is a hidden one by its primary name; an alias
    // spelled as a hidden name is itself left out, never the domain it is
    // written for, so that one planted alias cannot take a whole domain.
    std::set<int> named_hidden;
    for (const auto& [path, content] : row_files) {
        int id = 0;
        const table* of = row_file_member(path, id);
        if (of == &table_access::whole(domains) &&
            hidden_names.count(rows.value(*of, id, str("name")).to_lower()) != 0)
            named_hidden.insert(id);
    }
    const domain_reader reader(writer_role::system_admin);
    const std::function<bool(int)> reaches = [&reader, &named_hidden](int domain) REQUIRES(ctrl_run_mutex) {
        return named_hidden.count(domain) == 0 && reader.reaches_domain(domain);
    };
    domain_members hidden(reaches, rows);
    std::set<str> left_out;
    for (const auto& [path, content] : row_files) {
        if (hidden.out_of_reach(path, content)) {
            left_out.insert(path);
            left_out_links.push_back(path + " (domain)");
            continue;
        }
        int id = 0;
        if (row_file_member(path, id) == &table_access::whole(domain_alias) &&
            hidden_names.count(rows.value(table_access::whole(domain_alias), id, str("name")).to_lower()) != 0) {
            left_out.insert(path);
            left_out_links.push_back(path + " (name)");
        }
    }
    for (const str& path : other_files)
        if (hidden.out_of_reach(path, str())) {
            left_out.insert(path);
            left_out_links.push_back(path);
        }

    // The rows as the restore leaves them: the archive's that stay, and the
    // kept rows of the hidden domains at their paths.
    std::map<str, str> after;
    for (const auto& [path, content] : row_files)
        if (left_out.count(path) == 0 && kept.paths.count(path) == 0) after[path] = content;
    for (const str& path : kept.paths) {
        int id = 0;
        if (row_file_member(path, id) != nullptr) after[path] = read_whole_file(path, true);
    }
    std::set<str> kept_files;
    for (const str& path : kept.paths)
        if (int id = 0; row_file_member(path, id) == nullptr) kept_files.insert(path);
    // A row left out takes the rows that belong to it or name it along, so
    // the rows are judged again until none more goes.
    for (bool changed = true; changed;) {
        changed = false;
        const row_source leaves(after);
        std::vector<str> going;
        for (const auto& [path, content] : row_files) {
            if (left_out.count(path) != 0 || kept.paths.count(path) != 0) continue;
            int id = 0;
            const table* of = row_file_member(path, id);
            std::map<str, str> values;
            of->row_file_values(content, values);
            const str column = unreached_link_column(*of, id, values, leaves, reaches, kept_files);
            if (column.empty()) continue;
            going.push_back(path);
            left_out_links.push_back(path + " (" + column + ")");
        }
        for (const str& path : going) {
            left_out.insert(path);
            after.erase(path);
            changed = true;
        }
    }
    return left_out;
}

// The archive's rows of recorded prompts that name a file not their own:
// one another row of the archive names too, or one whose name the server
// gives another account's files. Each is named in left_out_links with the
// column that sent it; a prompt that two columns of one row name is that
// row's.
std::set<str> archive_prompt_claims(const str& archive, const std::vector<archive_member>& plan,
                                    std::vector<str>& left_out_links) REQUIRES(ctrl_run_mutex)
{
    struct prompt_row {
        const table* rows = nullptr;
        int id = 0;
        std::map<str, str> values;
    };
    std::map<str, prompt_row> prompt_rows;
    // The account of each type row, by its table and row.
    std::map<std::pair<str, int>, int> account_of;
    for (const archive_member& member : plan) {
        int id = 0;
        const table* of = member.directory ? nullptr : row_file_member(member.name, id);
        if (of == nullptr) continue;
        const bool accounts = of == &table_access::whole(users);
        if (!accounts && prompt_columns(of->get_name()).empty()) continue;
        std::map<str, str> values;
        of->row_file_values(archive.midstr(static_cast<int>(member.offset), static_cast<int>(member.size)), values);
        if (accounts)
            account_of[{values[str("type")], values[str("id")].to_int()}] = id;
        else
            prompt_rows[member.name] = {of, id, values};
    }
    std::map<str, std::set<str>> naming;
    for (const auto& [path, row] : prompt_rows)
        for (const str& column : prompt_columns(row.rows->get_name())) {
            const auto value = row.values.find(column);
            if (value == row.values.end()) continue;
            const str file = row_file_path(row.rows->get_name(), column, value->second);
            if (!file.empty()) naming[file].insert(path);
        }
    std::set<str> claims;
    for (const auto& [path, row] : prompt_rows) {
        const auto account = account_of.find({row.rows->get_name(), row.id});
        for (const str& column : prompt_columns(row.rows->get_name())) {
            const auto value = row.values.find(column);
            if (value == row.values.end()) continue;
            const str file = row_file_path(row.rows->get_name(), column, value->second);
            if (file.empty()) continue;
            if (naming[file].size() == 1 &&
                !prompt_name_of_another(account == account_of.end() ? 0 : account->second, file))
                continue;
            claims.insert(path);
            left_out_links.push_back(path + " (" + column + ")");
            break;
        }
    }
    return claims;
}

}  // namespace

const std::list<str>& configuration_folders()
{
    static const std::list<str> folders = {
        "accesslist", "acds",        "admins",          "adrbook",     "attendants", "audiofiles", "button_lists",
        "buttons",    "callingcards", "certificates",   "cdre",        "cdri",       "cdrt",       "cdr",
        "colines",    "conferences", "dial_plan",       "dial_plan_entry", "domain_alias", "domains", "extensions",
        "hoots",      "hunts",       "ivrnodes",        "login",       "extlog",     "macs",       "messages",
        "mohs",       "orbits",      "pnp_parms",       "rates",       "recordings", "recs",       "registrations",
        "schedules",  "srvflags",    "trunks",          "user_alias",  "users",      "webpages",   "wipers"};
    return folders;
}

bool backup_configuration(std::list<str>& output, backup_failure& failure, const str& passphrase, writer_role maker)
{
    output.clear();
    failure = backup_failure();
    str& left_out = failure.file;
    tar_file archive;
    archive.set_limit(ctrl_read_registry(setting::max_tar).to_int());
    bool complete = true;
    // Rows whose only changes wait for the lazy round go to the writer now,
    // and land before the folders are listed: the archive is what the files
    // hold, and a value kept only in memory would be missing from it.
    table::hand_off_lazy_rows();
    flush_handed_off_writes();
    const str content = read_whole_file(settings_file, true);
    if (!content.empty()) {
        if (!archive.add_file(settings_member_name(), settings_without_secrets(content, maker))) {
            complete = false;
            left_out = settings_file;
        }
    } else if (::access((settings_file + str('\0', 1)).get_chars(), F_OK) == 0 && file_size(settings_file) != 0) {
        complete = false;
        left_out = settings_file;
    }
    const archive_key key = make_archive_key(passphrase);
    // The column key's random half is made on first use: made now, it is in
    // the sealed settings before any row of the archive is enciphered.
    if (key.present()) table::get_key();
    if (complete && !archive.add_file(str(archive_key_member), archive_key_text(key, secret_settings_text(maker)))) {
        complete = false;
        left_out = archive_key_member;
    }
    // Sealed, the column key guards the rows' enciphered columns; without
    // it they would be guarded by the program's own constant alone.
    str (*rewrite)(const str&, const str&) = key.present() ? member_with_secrets : member_without_secrets;
    const domain_reader reader(maker);
    domain_members hidden([&reader](int domain) REQUIRES(ctrl_run_mutex) { return reader.reaches_domain(domain); },
                          stored_rows());
    backup_out_of_reach = maker == writer_role::super_admin ? nullptr : &hidden;
    for (const str& folder : folders_rows_first())
        if (!archive.add_tree(folder, left_out, rewrite)) complete = false;
    backup_out_of_reach = nullptr;
    if (complete && !archive.finish(output)) {
        complete = false;
        left_out = str("the archive's end");
    }
    if (!complete) {
        output.clear();
        if (archive.limit_reached()) {
            failure.size_limit = archive.size_limit();
            const str limit(std::to_string(failure.size_limit).c_str());
            log_general(0, str::sprintf("Configuration: Backup failed, %s does not fit below the limit of %s bytes "
                                        "(setting max_tar)",
                                        str::make_arg(left_out), str::make_arg(limit)));
        } else {
            log_general(0, str::sprintf("Configuration: Backup failed, %s cannot be read", str::make_arg(left_out)));
        }
    }
    return complete;
}

std::vector<str>& administrators_left_out_for_names()
{
    static std::vector<str>& named = *new std::vector<str>();
    return named;
}

std::vector<str>& rows_left_out_for_links()
{
    static std::vector<str>& named = *new std::vector<str>();
    return named;
}

restore_outcome restore_configuration(const str& archive, const str& passphrase, bool keep_super_administrator)
{
    rows_left_out_for_links().clear();
    administrators_left_out_for_names().clear();
    if (archive.empty()) {
        log_general(0, str("Configuration: No tar file specified"));
        return restore_outcome::refused;
    }
    const str settings_name = settings_member_name();
    std::vector<archive_member> plan;
    archive_member key_member;
    if (!plan_restore(archive, settings_name, plan, key_member)) return restore_outcome::refused;

    // Which secret settings the restored configuration gets: none of its own
    // for an archive of the old form (its settings file holds them), the
    // sealed ones, or the server's own for an archive that carries none.
    bool replace_secrets = false;
    bool secret_rows = true;
    std::map<int, str> secrets;
    if (!key_member.name.empty()) {
        archive_key key;
        str sealed_text;
        const str member = archive.midstr(static_cast<int>(key_member.offset), static_cast<int>(key_member.size));
        switch (read_archive_key(member, passphrase, key, sealed_text)) {
        case archive_key_reading::no_secrets:
            log_general(0, str("Configuration: The archive holds no secrets; the restored rows' passwords and keys "
                               "stay empty, the server keeps its own secret settings"));
            secrets = current_secret_settings();
            secret_rows = false;
            break;
        case archive_key_reading::opened:
            secrets = secret_settings_of(sealed_text, current_secret_settings());
            break;
        case archive_key_reading::passphrase_missing:
            log_general(0, str("Configuration: The archive is protected by a passphrase; none was given"));
            return restore_outcome::passphrase_missing;
        case archive_key_reading::passphrase_wrong:
            log_general(0, str("Configuration: The passphrase does not open the archive"));
            return restore_outcome::passphrase_wrong;
        case archive_key_reading::too_costly:
            log_general(0, str::sprintf("Configuration: The archive's key names more than %d derivation rounds",
                                        str::make_arg(max_archive_key_rounds)));
            return restore_outcome::key_too_costly;
        case archive_key_reading::damaged:
            log_general(0, str::sprintf("Configuration: This is not a tar file %s", str::make_arg(str(archive_key_member))));
            return restore_outcome::refused;
        }
        replace_secrets = true;
    }

    // Read before any file is written: the settings member replaces them.
    const str super_name = registry_value(setting::pw_user);
    const str super_password = registry_value(setting::pw_pass);
    // Every setting the owner table does not give to the other system
    // administrators is the super administrator's: another administrator's
    // restore keeps it, whatever the archive's settings file holds and
    // however it spells or repeats a name. Only what tells how the restored
    // rows are kept comes with them.
    std::vector<std::pair<setting, str>> owned_settings;
    for (setting which : every_setting)
        if (super_administrator_setting(which) && !describes_stored_rows(which))
            owned_settings.emplace_back(which, registry_value(which));
    // The installation's own page copies run in the super administrator's
    // browser; only he stores them, so only his restore replaces them.
    const std::vector<installation_page> kept_pages =
        keep_super_administrator ? installation_pages() : std::vector<installation_page>();
    // Making system administrators is the super administrator's alone too.
    const std::map<int, std::map<str, str>> kept_administrators =
        keep_super_administrator ? system_administrators() : std::map<int, std::map<str, str>>();
    // So are the phones' parameters.
    const std::map<str, str> kept_phone_parameters =
        keep_super_administrator ? phone_parameters() : std::map<str, str>();
    // So is hiding a domain from the other administrators.
    const domain_visibility kept_visibility = keep_super_administrator ? current_visibility() : domain_visibility();
    // And so are the rows and files of the domains he hid: the server's
    // stay, and the archive's that would join them or take their place are
    // left out.
    const hidden_domain_files kept_hidden =
        keep_super_administrator ? files_of_hidden_domains() : hidden_domain_files();
    std::vector<str> left_out_links;
    const std::set<str> archive_hidden =
        keep_super_administrator
            ? archive_members_of_hidden_domains(archive, plan, kept_visibility.hidden_names, kept_hidden, left_out_links)
            : std::set<str>();
    for (const str& named : left_out_links)
        log_general(0, str::sprintf("Configuration: Left out %s: it leads to a domain out of reach or to no row",
                                    str::make_arg(named)));
    // Whoever restores, a recorded prompt is its own row's.
    std::vector<str> claimed_links;
    const std::set<str> archive_claims = archive_prompt_claims(archive, plan, claimed_links);
    for (const str& named : claimed_links)
        log_general(0, str::sprintf("Configuration: Left out %s: it names a recording that is not its own",
                                    str::make_arg(named)));
    left_out_links.insert(left_out_links.end(), claimed_links.begin(), claimed_links.end());
    rows_left_out_for_links() = left_out_links;
    const std::vector<kept_binding> bindings = live_bindings();
    clear_all_tables();
    // Only the folders an archive restores are cleared: other files of the
    // working directory (certificates' keys, the failover settings) are not
    // in an archive and would be lost.
    for (const str& folder : configuration_folders()) remove_configuration_files(folder);
    bool settings_written = false;
    int failed = 0;
    // What the archive left out of rows whose table keeps no mark of it.
    str notes;
    // Folders are emptied before any file is written, so that a directory
    // member placed after its files cannot remove them again.
    for (const archive_member& member : plan)
        if (member.directory) empty_directory_tree(member.name);
    for (const archive_member& member : plan) {
        if (member.directory || kept_hidden.paths.count(member.name) != 0 || archive_hidden.count(member.name) != 0 ||
            archive_claims.count(member.name) != 0 || registration_member(member.name))
            continue;
        str data = archive.midstr(static_cast<int>(member.offset), static_cast<int>(member.size));
        const bool settings = member.name == settings_name;
        // Only the server names the files its rows play and serve: a row
        // that names one elsewhere came from no backup of this server.
        if (!settings) {
            const str stray = stray_file_column(member.name, data);
            if (!stray.empty()) {
                log_general(0, str::sprintf("Configuration: %s names a file outside its folder in %s, left out",
                                            str::make_arg(member.name), str::make_arg(stray)));
                continue;
            }
        }
        // Enciphered values in an archive that carries no key would read as
        // noise under the server's key: the columns stay empty instead.
        if (!settings && !secret_rows) {
            data = archived_member(member.name, data, false);
            const str note = unmarked_row_note(member.name, data);
            if (!note.empty()) notes += note + "\n";
        }
        if (!write_whole_file(data, settings ? settings_file : member.name)) {
            failed++;
            continue;
        }
        if (settings) settings_written = true;
    }
    for (const auto& [path, content] : kept_hidden.files)
        if (!write_whole_file(content, path)) failed++;
    if (notes.empty()) {
        remove_file(str(left_out_notes_file), true);
    } else if (!write_whole_file(notes, str(left_out_notes_file))) {
        failed++;
    }
    if (settings_written) init_registry();
    if (replace_secrets)
        for (const auto& [number, value] : secrets) ctrl_write_setting(static_cast<setting>(number), value);
    if (keep_super_administrator) {
        ctrl_write_setting(setting::pw_user, super_name);
        ctrl_write_setting(setting::pw_pass, super_password);
        log_general(0, str("Configuration: The super administrator's name and password stay as they were"));
        bool kept_owned = false;
        for (const auto& [which, value] : owned_settings) {
            if (registry_value(which) == value) continue;
            ctrl_write_setting(which, value);
            kept_owned = true;
        }
        if (kept_owned)
            log_general(0, str("Configuration: The settings only the super administrator changes stay as they "
                               "were"));
    } else {
        for (const auto& [which, value] : owned_settings) {
            const str restored = registry_value(which);
            if (restored == value) continue;
            log_general(0, str::sprintf("Configuration: Setting %s changed from \"%s\" to \"%s\"",
                                        str::make_arg(registry_name(which)),
                                        str::make_arg(shown_setting_value(which, value)),
                                        str::make_arg(shown_setting_value(which, restored))));
        }
    }
    if ((replace_secrets || keep_super_administrator) && !save_registry()) failed++;
    if (failed == 0) {
        log_general(0, str("Configuration: Successfully loaded configuration"));
    } else {
        log_general(0, str::sprintf("Configuration: Loaded configuration, but %d files could not be written",
                                    str::make_arg(failed)));
    }
    // The column key is made from settings the restore may have replaced;
    // the kept one would read the restored rows as noise.
    table::forget_key();
    restart();
    if (!put_back_hidden_rows(kept_hidden)) failed++;
    put_back_bindings(bindings);
    if (keep_super_administrator && system_administrators() != kept_administrators) {
        if (put_back_system_administrators(kept_administrators))
            log_general(0, str("Configuration: The system administrators stay as they were"));
        else
            failed++;
    }
    if (keep_super_administrator && !leave_out_taken_administrator_names()) failed++;
    if (keep_super_administrator) {
        bool changed = false;
        if (!put_back_visibility(kept_visibility, changed)) failed++;
        if (changed) log_general(0, str("Configuration: The domains keep the visibility the super administrator gave them"));
    }
    if (keep_super_administrator) {
        bool changed = false;
        if (!put_back_phone_parameters(kept_phone_parameters, changed)) failed++;
        if (changed) log_general(0, str("Configuration: The phones' parameters stay as they were"));
    }
    if (keep_super_administrator && !same_pages(installation_pages(), kept_pages)) {
        if (put_back_installation_pages(kept_pages))
            log_general(0, str("Configuration: The installation's own page copies stay as they were"));
        else
            failed++;
        // The descriptions, the dictionary and the time zones were read
        // from the archive's copies: they are read again from the kept ones.
        restart();
    }
    return failed == 0 ? restore_outcome::restored : restore_outcome::incomplete;
}

void remove_configuration_files(const str& folder)
{
    std::list<dir_entry> entries;
    list_directory(entries, folder);
    for (const dir_entry& entry : entries) {
        const str path = folder + "/" + entry.name;
        if (entry.is_dir) {
            if (!begins_with(entry.name, "audio_")) remove_configuration_files(path);
        } else if (ends_with(entry.name, ".xml") || ends_with(entry.name, ".wav") || entry.name == "index.txt") {
            remove_file(path, true);
        }
    }
}

void empty_directory_tree(const str& folder)
{
    std::list<dir_entry> entries;
    list_directory(entries, folder);
    for (const dir_entry& entry : entries) {
        const str path = folder + "/" + entry.name;
        if (entry.is_dir)
            empty_directory_tree(path);
        else
            remove_file(path, false);
    }
}

namespace {

// The key member's content, found by a walk of the headers that says
// nothing of what it passes over: the table folders' directory entries are
// the restore's matter, and told as such by its own walk. Empty when the
// archive has none before its first header that cannot be walked past.
str key_member_content(const str& archive)
{
    const int64_t total = archive.length();
    int64_t at = 0;
    while (at < total) {
        tar_header header;
        const tar_block block = read_tar_header(archive, at, header);
        if (block == tar_block::end_block) {
            at += block_size;
            continue;
        }
        if (block == tar_block::not_tar || header.size < 0 || !header.whole) return str();
        const int64_t available = total - at - block_size;
        if (header.name == archive_key_member && (header.type == '0' || header.type == 0)) {
            const int64_t size = header.size < available ? header.size : available;
            return size > 0 ? archive.midstr(static_cast<int>(at + block_size), static_cast<int>(size)) : str();
        }
        at += block_size + header.size + tar_padding(header.size);
    }
    return str();
}

}  // namespace

bool archive_carries_secrets(const str& archive)
{
    const str key_member = key_member_content(archive);
    if (key_member.empty()) return true;
    archive_key key;
    str sealed_text;
    // Without a passphrase a sealed key answers that one is missing, before
    // any derivation.
    return read_archive_key(key_member, str(), key, sealed_text) != archive_key_reading::no_secrets;
}
