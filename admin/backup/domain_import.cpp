#include "admin/backup/domain_import.h"

#include <list>
#include <map>
#include <set>
#include <vector>

#include "admin/backup/archive_key.h"
#include "admin/backup/domain_export.h"
#include "admin/backup/tar_file.h"
#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_setup.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_rows.h"
#include "runtime/log/log.h"

namespace {

using values_map = std::map<str, str>;

struct import_state {
    int target = 0;
    str target_text;
    std::map<str, str> members;
    std::set<int> accounts;
    std::set<int> extension_rows;
    std::set<int> entries;
    std::set<int> buttons_made;
    std::set<int> co_lines;
    bool imported = false;
};

// The child elements of a body in order: (name, element text).
std::vector<xml_tree> children_of(const str& body)
{
    std::vector<xml_tree> children;
    str rest = body;
    while (!rest.empty()) {
        const str element = xml_cut_element(rest);
        if (element.empty()) break;
        xml_tree child(element, false);
        if (child.get_name().empty()) break;
        children.push_back(child);
    }
    return children;
}

// The record's columns; the children named in groups go to their lists as
// raw bodies instead.
void parse_record(const str& body, values_map& values, std::map<str, std::list<str>>* groups = nullptr)
{
    values.clear();
    for (const xml_tree& child : children_of(body)) {
        if (groups != nullptr) {
            const auto group = groups->find(child.get_name());
            if (group != groups->end()) {
                group->second.push_back(child.get_body());
                continue;
            }
        }
        values[child.get_name()] = child.get_value();
    }
}

// How the import under way reads enciphered columns; set for its length,
// under ctrl_run_mutex.
struct secret_columns {
    // The archive has a key member: its enciphered columns are sealed (or
    // left out); an archive without one holds them in the clear.
    bool keyed = false;
    archive_key key;
};
secret_columns opening GUARDED_BY(ctrl_run_mutex);

// Only what the export writes for this kind: declared columns it does not
// leave out, never an owner column; a sealed column opened, one that does
// not open left out.
values_map allowed_values(const char* kind_name, const values_map& values) REQUIRES(ctrl_run_mutex)
{
    const domain_record_kind& kind = *find_record_kind(str(kind_name));
    values_map allowed;
    for (const auto& [column, value] : values) {
        if (column == "domain" || column == "user" || column == "profile" || column == "id") continue;
        if (kind.left_out.count(column) != 0 || !kind.rows->has_column(column)) continue;
        if (opening.keyed && kind.rows->is_encrypted(column)) {
            str plain;
            const str purpose = sealed_value_purpose(str(kind.element), column);
            if (!opening.key.present() || !open_with_archive_key(opening.key, purpose, base64_decode(value), plain))
                continue;
            allowed[column] = plain;
            continue;
        }
        allowed[column] = value;
    }
    return allowed;
}

// A file column: the member it names written to path, and the column set to
// the path. A missing member clears the column, so that a description alone
// never names a file of its own choosing; so does a file that could not be
// written, so that the column never names a file that is not there.
bool restore_recording(const str& column, values_map& values, const import_state& state, const str& path)
{
    const auto value = values.find(column);
    if (value == values.end() || value->second.empty()) return false;
    const auto member = state.members.find(value->second);
    if (member == state.members.end() || member->second.empty()) {
        value->second = str();
        return false;
    }
    if (!write_whole_file(member->second, path)) {
        value->second = str();
        return false;
    }
    value->second = path;
    return true;
}

int add_row(table& rows, const values_map& values, const char* owner, const str& owner_value, bool notify = false)
    REQUIRES(ctrl_run_mutex)
{
    const int id = rows.add(false);
    if (id == 0) return 0;
    rows.set_values(id, values, true);
    if (owner != nullptr) rows.set(id, str(owner), owner_value, false);
    // A failed write keeps the row for the retry timer, and the import's
    // door (the form or the REST reply) tells of it by the failure count.
    static_cast<void>(rows.write_row(id, notify));
    return id;
}

// The table an archive element's rows go to.
table& kind_table(const char* element)
{
    return *find_record_kind(str(element))->rows;
}

int find_in_target(table& rows, const import_state& state, const str& name) REQUIRES(ctrl_run_mutex)
{
    return name.empty() ? 0 : rows.find(str("domain"), state.target_text, str("name"), name);
}

// A hold music source of the target by name, else a shared one (of no
// domain) of that name; never another domain's.
int find_hold_music(const import_state& state, const str& name) REQUIRES(ctrl_run_mutex)
{
    if (name.empty()) return 0;
    int shared = 0;
    for (int source = mohs.first(); source != 0; source = mohs.next(source)) {
        if (mohs.get(source, mohs_col::name) != name) continue;
        const str owner = mohs.get(source, mohs_col::domain);
        if (owner == state.target_text) return source;
        if (owner.empty() && shared == 0) shared = source;
    }
    return shared;
}

// A link as it stands once the archive's names are looked up in the target:
// none, or a row the target may use. Anything else (another domain's row, or
// a name or id the target has no row for) would tie the imported domain to
// another tenant's trunk, plan, music or location, so the row or link is
// left out and the log says why.
bool link_kept(const import_state& state, const char* what, const str& value, bool usable) REQUIRES(ctrl_run_mutex)
{
    if (value.empty() || value == "0" || usable) return true;
    if (log_enabled(log_category::CONFIG, 3))
        log_add_with_domain(log_category::CONFIG, 3, state.target,
                            str::sprintf("Domain import into %s: %s names %s, which is neither a row of this domain "
                                         "nor a shared one; left out",
                                         str::make_arg(domain_name(state.target)), str::make_arg(what),
                                         str::make_arg(value)));
    return false;
}

bool location_of_target(const import_state& state, const str& value) REQUIRES(ctrl_run_mutex)
{
    const int location = value.to_int();
    return location > 0 && locations.exists(location) &&
           locations.get(location, locations_col::domain) == state.target_text;
}

void import_extension(import_state& state, int account, values_map& values, std::map<str, std::list<str>>& groups)
    REQUIRES(ctrl_run_mutex)
{
    const str account_text(account, 1);
    const int row = extensions.add(false);
    if (row == 0) return;
    users.set(account, users_col::id, str(row, 1), true);
    if (restore_recording(str("name_use"), values, state, name_recording_file(account)))
        values[str("name_use")] = str("true");
    else
        values.erase(str("name_use"));

    const str old_active = values[str("personal")];
    str positions;
    str active;
    str first;
    int position = 0;
    for (const str& field : split_list(values[str("personal_greetings")], ' ')) {
        position++;
        const auto member = state.members.find(field);
        if (member == state.members.end() || member->second.empty()) continue;
        const str name(position, 1);
        const str path = personal_greeting_file(account, name);
        // A greeting that could not be written is not listed.
        if (!write_whole_file(member->second, path)) continue;
        if (!positions.empty()) positions += " ";
        positions += name;
        if (first.empty()) first = path;
        if (field == old_active) active = path;
    }
    values[str("personal_greetings")] = positions;
    values[str("personal")] = active.empty() ? first : active;

    if (!values[str("picture")].empty()) {
        const str file = str::sprintf("extensions%d.bmp", str::make_arg(account));
        const auto member = state.members.find(values[str("picture")]);
        // A picture the archive did not hold, or that could not be stored,
        // is no picture: the column would name a file that is not there
        // (or one left behind by an account of the same number before).
        if (member != state.members.end() && !member->second.empty() &&
            write_whole_file(member->second, str("recordings/") + file))
            values[str("picture")] = str("http://{x-pre-http}/images/") + file;
        else
            values.erase(str("picture"));
    }
    kind_table("extensions").set_values(row, allowed_values("extensions", values), true);
    // Told by the import's door, as for add_row.
    static_cast<void>(extensions.write_row(row, true));
    state.extension_rows.insert(row);

    for (const str& body : groups[str("messages")]) {
        values_map message;
        parse_record(body, message);
        const int id = add_row(kind_table("messages"), allowed_values("messages", message), "user", account_text);
        if (id == 0) continue;
        values_map file{{str("filename"), message[str("filename")]}};
        restore_recording(str("filename"), file, state, str::sprintf("recordings/msg%d.wav", str::make_arg(id)));
        messages.set(id, messages_col::filename, file[str("filename")], true);
    }
    for (const char* group : {"adrbook", "webpages"}) {
        table& rows = *find_record_kind(str(group))->rows;
        for (const str& body : groups[str(group)]) {
            values_map entry;
            parse_record(body, entry);
            const int id = add_row(rows, allowed_values(group, entry), "user", account_text);
            if (id != 0) rows.set(id, str("domain"), state.target_text, true);
        }
    }
}

void import_account(import_state& state, const str& element) REQUIRES(ctrl_run_mutex)
{
    values_map values;
    str names;
    str typed;
    str body;
    str epid;
    str type;
    for (const xml_tree& child : children_of(element)) {
        const str name = child.get_name();
        const str text = child.get_value();
        if (name == "primary") {
            names = names.empty() ? text : text + " " + names;
        } else if (name == "alias") {
            names = names.empty() ? text : names + " " + text;
        } else if (name == "pd") {
            typed = typed.empty() ? text : text + " " + typed;
        } else if (name == "ad") {
            typed = typed.empty() ? text : typed + " " + text;
        } else if (name == "body") {
            body = child.get_body();
        } else if (name == "epid") {
            epid = text;
        } else {
            values[name] = text;
            if (name == "type") type = text;
        }
    }
    if (!is_account_type(type)) return;
    const std::list<str> account_names = split_list(typed.empty() ? names : typed, ' ');
    account_requester requester;
    requester.level = account_requester::rights::system_admin;
    requester.variables[str("domain")] = state.target_text;
    const int account = setup_account(requester, account_names, type);
    if (account == 0) return;
    state.imported = true;
    state.accounts.insert(account);
    values_map account_values = allowed_values("users", values);
    account_values.erase(str("type"));
    kind_table("users").set_values(account, account_values, true);
    if (!epid.empty() && users.find(users_col::epid, epid) == 0) users.set(account, users_col::epid, epid, false);

    std::map<str, std::list<str>> groups{{str("messages"), {}}, {str("adrbook"), {}}, {str("webpages"), {}}};
    values_map type_values;
    parse_record(body, type_values, &groups);
    if (type == "extensions") {
        import_extension(state, account, type_values, groups);
        return;
    }
    const domain_record_kind& kind = *find_record_kind(type);
    const int row = kind.rows->add(false);
    if (row == 0) return;
    users.set(account, users_col::id, str(row, 1), true);
    if (type == "acds") {
        for (int i = 0; i < 10; i++)
            restore_recording(str::sprintf("wavfile%d", str::make_arg(i)), type_values, state,
                              str::sprintf("recordings/acd%d_%d.wav", str::make_arg(i), str::make_arg(account)));
        const str moh = type_values[str("moh")];
        const int moh_row = find_hold_music(state, moh);
        if (moh_row != 0) type_values[str("moh")] = str(moh_row, 1);
        if (!link_kept(state, "a queue's hold music", type_values[str("moh")],
                       hold_music_serves_domain(type_values[str("moh")].to_int(), state.target)))
            type_values[str("moh")] = str();
    } else if (type == "attendants") {
        restore_recording(str("wavfile"), type_values, state, str::sprintf("recordings/att%d.wav", str::make_arg(account)));
        for (int i = 1; i <= 5; i++)
            restore_recording(str::sprintf("wf%d", str::make_arg(i)), type_values, state,
                              str::sprintf("recordings/att%d_%d.wav", str::make_arg(i), str::make_arg(account)));
    } else if (type == "ivrnodes") {
        restore_recording(str("wavfile"), type_values, state, str::sprintf("recordings/ivr%d.wav", str::make_arg(account)));
    } else if (type == "colines") {
        state.co_lines.insert(row);
    }
    kind.rows->set_values(row, allowed_values(kind.element, type_values), true);
    // Told by the import's door, as for add_row.
    static_cast<void>(kind.rows->write_row(row, true));
}

// A trunk of the target by name, else a shared one of that name.
int find_trunk(const import_state& state, const str& name) REQUIRES(ctrl_run_mutex)
{
    const int own = find_in_target(kind_table("trunks"), state, name);
    return own != 0 || name.empty() ? own : trunks.find(trunks_col::name, name, trunks_col::global, str("true"));
}

// A dial plan of the target by name, else a global one of that name.
int find_dial_plan(const import_state& state, const str& name) REQUIRES(ctrl_run_mutex)
{
    if (name.empty()) return 0;
    const int own = dial_plan.find(dial_plan_col::domain, state.target_text, dial_plan_col::name, name);
    return own != 0 ? own : dial_plan.find(dial_plan_col::name, name, dial_plan_col::global, str("true"));
}

void resolve_names(import_state& state) REQUIRES(ctrl_run_mutex)
{
    for (int row : state.extension_rows) {
        const str list_name = extensions.get(row, extensions_col::profilename);
        const int list = find_in_target(kind_table("button_list"), state, list_name);
        extensions.set(row, extensions_col::profile, str(list, 1), true);
    }
    for (int entry : state.entries) {
        const int trunk = find_trunk(state, dial_plan_entry.get(entry, dial_plan_entry_col::trunk));
        if (trunk != 0) dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str(trunk, 1), true);
        // "-", "+" and "*" send nowhere, to an account or back in.
        const str target = dial_plan_entry.get(entry, dial_plan_entry_col::trunk);
        if (target == "-" || target == "+" || target == "*") continue;
        if (!link_kept(state, "a dial plan entry's trunk", target, trunk_serves_domain(target.to_int(), state.target)))
            dial_plan_entry.remove(entry);
    }
    for (int button : state.buttons_made) {
        const str name = buttons.get(button, buttons_col::user);
        const int account = name.empty() ? 0 : find_account(state.target, name);
        buttons.set(button, buttons_col::user, account == 0 ? str() : str(account, 1), true);
    }
    for (int line : state.co_lines) {
        const int trunk = find_trunk(state, colines.get(line, colines_col::trunk));
        if (trunk != 0) colines.set(line, colines_col::trunk, str(trunk, 1), true);
        const str linked = colines.get(line, colines_col::trunk);
        if (!link_kept(state, "a CO line's trunk", linked, trunk_serves_domain(linked.to_int(), state.target)))
            colines.set(line, colines_col::trunk, str(), true);
    }
    for (int account : state.accounts) {
        const int plan = find_dial_plan(state, users.get(account, users_col::dial_plan));
        if (plan != 0) users.set(account, users_col::dial_plan, str(plan, 1), true);
        const str linked_plan = users.get(account, users_col::dial_plan);
        if (!link_kept(state, "an account's dial plan", linked_plan,
                       dial_plan_serves_domain(linked_plan.to_int(), state.target)))
            users.set(account, users_col::dial_plan, str(), true);
        const int location =
            find_in_target(table_access::whole(locations), state, users.get(account, users_col::location));
        if (location != 0) users.set(account, users_col::location, str(location, 1), true);
        if (!link_kept(state, "an account's location", users.get(account, users_col::location),
                       location_of_target(state, users.get(account, users_col::location))))
            users.set(account, users_col::location, str(), true);
    }
    const int plan = find_dial_plan(state, domains.get(state.target, domains_col::default_dialplan));
    if (plan != 0) domains.set(state.target, domains_col::default_dialplan, str(plan, 1), true);
    const str default_plan = domains.get(state.target, domains_col::default_dialplan);
    if (!link_kept(state, "the domain's default dial plan", default_plan,
                   dial_plan_serves_domain(default_plan.to_int(), state.target)))
        domains.set(state.target, domains_col::default_dialplan, str(), true);
    const int moh_row = find_hold_music(state, domains.get(state.target, domains_col::moh));
    if (moh_row != 0) domains.set(state.target, domains_col::moh, str(moh_row, 1), true);
    const str moh = domains.get(state.target, domains_col::moh);
    if (!link_kept(state, "the domain's hold music", moh, hold_music_serves_domain(moh.to_int(), state.target)))
        domains.set(state.target, domains_col::moh, str(), true);
    const int location =
        find_in_target(table_access::whole(locations), state, domains.get(state.target, domains_col::default_location));
    if (location != 0) domains.set(state.target, domains_col::default_location, str(location, 1), true);
    const str default_location = domains.get(state.target, domains_col::default_location);
    if (!link_kept(state, "the domain's emergency location", default_location,
                   location_of_target(state, default_location)))
        domains.set(state.target, domains_col::default_location, str(), true);
}

// A named row with its group of rows (a dial plan with its entries, a
// button list with its buttons); left out when the target has the name.
void import_group(import_state& state, const str& body, const char* kind_name, const char* group_name,
                  const char* group_owner, std::set<int>& created) REQUIRES(ctrl_run_mutex)
{
    std::map<str, std::list<str>> groups{{str(group_name), {}}};
    values_map values;
    parse_record(body, values, &groups);
    table& rows = *find_record_kind(str(kind_name))->rows;
    if (find_in_target(rows, state, values[str("name")]) != 0) return;
    const int id = add_row(rows, allowed_values(kind_name, values), "domain", state.target_text);
    if (id == 0) return;
    state.imported = true;
    table& members = *find_record_kind(str(group_name))->rows;
    for (const str& member_body : groups[str(group_name)]) {
        values_map member;
        parse_record(member_body, member);
        values_map allowed = allowed_values(group_name, member);
        // Names the import resolves after every row is in.
        if (std::string(group_name) == "buttons" && !member[str("user")].empty())
            allowed[str("user")] = member[str("user")];
        const int member_id = add_row(members, allowed, group_owner, str(id, 1));
        if (member_id != 0) created.insert(member_id);
    }
}

}  // namespace

domain_import_outcome import_domain(int target, const str& archive, const str& passphrase)
{
    if (!domains.exists(target)) return domain_import_outcome::refused;
    import_state state;
    state.target = target;
    state.target_text = str(target, 1);
    read_tar_file(archive, state.members);
    const auto description = state.members.find(str("domain.xml"));
    if (description == state.members.end()) return domain_import_outcome::refused;
    const xml_tree root(description->second, true);
    if (root.get_name() != "domain") return domain_import_outcome::refused;
    opening = secret_columns();
    const auto key_member = state.members.find(str(archive_key_member));
    if (key_member != state.members.end()) {
        str sealed_text;
        switch (read_archive_key(key_member->second, passphrase, opening.key, sealed_text)) {
        case archive_key_reading::no_secrets:
        case archive_key_reading::opened:
            break;
        case archive_key_reading::passphrase_missing:
            return domain_import_outcome::passphrase_missing;
        case archive_key_reading::passphrase_wrong:
            return domain_import_outcome::passphrase_wrong;
        case archive_key_reading::damaged:
            return domain_import_outcome::refused;
        }
        opening.keyed = true;
    }

    for (const xml_tree& child : children_of(root.get_body())) {
        const str name = child.get_name();
        values_map values;
        if (name == "domains") {
            parse_record(child.get_body(), values);
            values_map allowed = allowed_values("domains", values);
            // The target keeps its own name.
            allowed.erase(str("name"));
            if (allowed.empty()) continue;
            kind_table("domains").set_values(target, allowed, true);
            // Told by the import's door, as for add_row.
            static_cast<void>(domains.write_row(target, true));
            state.imported = true;
        } else if (name == "adrbook" || name == "webpages") {
            parse_record(child.get_body(), values);
            table& rows = *find_record_kind(name)->rows;
            if (add_row(rows, allowed_values(name == "adrbook" ? "adrbook" : "webpages", values), "domain",
                        state.target_text) != 0)
                state.imported = true;
        } else if (name == "users") {
            import_account(state, child.get_body());
        } else if (name == "dial_plan") {
            import_group(state, child.get_body(), "dial_plan", "dial_plan_entry", "id", state.entries);
        } else if (name == "button_list") {
            import_group(state, child.get_body(), "button_list", "buttons", "profile", state.buttons_made);
        } else if (name == "trunks") {
            parse_record(child.get_body(), values);
            if (values[str("name")].empty() || find_in_target(kind_table("trunks"), state, values[str("name")]) != 0)
                continue;
            // The notified write hands the new trunk to the engine.
            if (add_row(kind_table("trunks"), allowed_values("trunks", values), "domain", state.target_text, true) != 0)
                state.imported = true;
        }
    }
    resolve_names(state);
    opening = secret_columns();
    return state.imported ? domain_import_outcome::imported : domain_import_outcome::refused;
}
