#include "admin/backup/domain_import.h"

#include <cstring>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "admin/backup/archive_key.h"
#include "admin/backup/domain_export.h"
#include "admin/backup/secrets_to_set.h"
#include "admin/backup/tar_file.h"
#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "core/xml/xml_tree.h"
#include "db/archived_row_file.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_setup.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_rows.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/accounts/server_columns.h"
#include "runtime/log/log.h"

namespace {

using values_map = std::map<str, str>;

// Why a record whose row could not be added was not made.
const char* const row_not_stored = "the server could not store it (the log says why)";

// What one step of the import makes, in the order the steps come: each kind
// finds the rows it names among those of the kinds before it.
enum class record_kind { trunk, dial_plan, button_list, domain_settings, address_entry, web_page, account, button_keys };
constexpr record_kind record_order[] = {
    record_kind::trunk,         record_kind::dial_plan,     record_kind::button_list, record_kind::domain_settings,
    record_kind::address_entry, record_kind::web_page,      record_kind::account,     record_kind::button_keys,
};

// The child elements of a body in order: (name, element text).
std::vector<xml_tree> children_of(const str& body)
{
    std::vector<xml_tree> children;
    str rest = body;
    xml_tree child(false);
    while (xml_next_child(rest, child)) children.push_back(child);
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

}  // namespace

struct domain_importer::state {
    // Where a record's body stands in the description: records are kept
    // as places, not texts, so that reading 80,000 of them allocates
    // nothing per record.
    struct record {
        record_kind kind;
        int at = 0;
        int length = 0;
        // A button list's keys: the list made for them, 0 when none was.
        int list = 0;
        // A button list: where its keys wait among the records.
        size_t keys_at = 0;
    };

    int target = 0;
    writer_role importer = writer_role::system_admin;
    str target_text;
    std::map<str, str> members;
    // The description ("domain.xml"), into which the records point.
    str description;
    // The archive has a key member: its secret columns are sealed (or left
    // out); an archive without one holds them in the clear.
    bool keyed = false;
    archive_key key;
    std::vector<record> records;
    size_t next = 0;
    // The archive's records, and those handled: a button list's keys are
    // made in a step of their own but are no record of their own.
    int total = 0;
    int handled = 0;
    bool imported = false;
};

namespace {

using import_state = domain_importer::state;

// Only what the export writes for this kind: declared columns it does not
// leave out, never an owner column; a sealed column opened, one that does
// not open left out. Where the table keeps a mark of left-out secrets, the
// mark names the secrets the record names as left out and those that did
// not open, each only while the record gives it no value: such a room or
// account stays closed until its secret is set, as after a restore.
values_map allowed_values(const import_state& state, const char* kind_name, const values_map& values)
    REQUIRES(ctrl_run_mutex)
{
    const domain_record_kind& kind = *find_record_kind(str(kind_name));
    const str mark_column(table::left_out_secrets_column);
    values_map allowed;
    std::set<str> left_out;
    for (const auto& [column, value] : values) {
        if (column == "domain" || column == "user" || column == "profile" || column == "id") continue;
        if (kind.left_out.count(column) != 0 || !kind.rows->has_column(column)) continue;
        if (column == mark_column) {
            for (const str& name : split_set(value, ' ')) left_out.insert(name);
            continue;
        }
        if (state.keyed && kind.rows->is_secret(column)) {
            str plain;
            const str purpose = sealed_value_purpose(str(kind.element), column);
            if (!state.key.present() || !open_with_archive_key(state.key, purpose, base64_decode(value), plain)) {
                left_out.insert(column);
                continue;
            }
            allowed[column] = plain;
            continue;
        }
        // A server the clients would never connect to (a port that is no
        // port) is not taken from an archive either.
        if (server_column_refusal(kind.rows->get_name(), column, value) != nullptr) continue;
        // Nor a file name: the server names the files its rows hold, and
        // one named in another installation's archive is another row's here.
        if (find_row_file_column(kind.rows->get_name(), column) != nullptr) continue;
        allowed[column] = value;
    }
    if (!kind.rows->has_column(mark_column)) return allowed;
    std::set<str> waiting;
    const str untold_prefix(untold_secret_prefix);
    for (const str& name : left_out) {
        // A drawn secret told to nobody stays known as such while it came
        // with its value.
        const bool untold = name.leftstr(untold_prefix.length()) == untold_prefix;
        const str column = untold ? name.midstr(untold_prefix.length()) : name;
        const auto given = allowed.find(column);
        const bool has_value = given != allowed.end() && !given->second.empty();
        if (kind.rows->is_secret(column) && has_value == untold) waiting.insert(name);
    }
    if (!waiting.empty()) allowed[mark_column] = join_set(waiting, ' ');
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

// The row's values, the mark of secrets last: a secret set after it would
// take its note of a drawn value off.
void set_row_values(table& rows, int id, const values_map& values) REQUIRES(ctrl_run_mutex)
{
    const str mark_column(table::left_out_secrets_column);
    const auto mark = values.find(mark_column);
    if (mark == values.end()) {
        rows.set_values(id, values, true);
        return;
    }
    values_map others = values;
    others.erase(mark_column);
    rows.set_values(id, others, true);
    rows.set(id, mark_column, mark->second, false);
}

int add_row(table& rows, const values_map& values, const char* owner, const str& owner_value, bool notify = false)
    REQUIRES(ctrl_run_mutex)
{
    const int id = rows.add(false);
    if (id == 0) return 0;
    set_row_values(rows, id, values);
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

// A trunk name of the archive (a dial plan entry's, a CO line's) as the
// target's trunk id; the name itself when the target has no such trunk, and
// empty when what it comes to is no trunk the target may use. "-", "+" and
// "*" send nowhere, to an account or back in, and stay.
str resolved_trunk(const import_state& state, const char* what, const str& name) REQUIRES(ctrl_run_mutex)
{
    if (name == "-" || name == "+" || name == "*") return name;
    const int trunk = find_trunk(state, name);
    const str linked = trunk != 0 ? str(trunk, 1) : name;
    return link_kept(state, what, linked, trunk_serves_domain(linked.to_int(), state.target)) ? linked : str();
}

// The account's dial plan and location, named in the archive, as the
// target's rows; a name the target has no usable row for is dropped.
void resolve_account_links(const import_state& state, int account) REQUIRES(ctrl_run_mutex)
{
    const str plan_name = users.get(account, users_col::dial_plan);
    const int plan = find_dial_plan(state, plan_name);
    const str linked_plan = plan != 0 ? str(plan, 1) : plan_name;
    users.set(account, users_col::dial_plan,
              link_kept(state, "an account's dial plan", linked_plan,
                        dial_plan_serves_domain(linked_plan.to_int(), state.target))
                  ? linked_plan
                  : str(),
              false);
    const str location_name = users.get(account, users_col::location);
    const int location = find_in_target(table_access::whole(locations), state, location_name);
    const str linked_location = location != 0 ? str(location, 1) : location_name;
    users.set(account, users_col::location,
              link_kept(state, "an account's location", linked_location, location_of_target(state, linked_location))
                  ? linked_location
                  : str(),
              false);
}

// The domain's own default dial plan, hold music and emergency location,
// named in the archive, as the target's rows.
void resolve_domain_links(const import_state& state) REQUIRES(ctrl_run_mutex)
{
    const int target = state.target;
    const int plan = find_dial_plan(state, domains.get(target, domains_col::default_dialplan));
    if (plan != 0) domains.set(target, domains_col::default_dialplan, str(plan, 1), false);
    const str default_plan = domains.get(target, domains_col::default_dialplan);
    if (!link_kept(state, "the domain's default dial plan", default_plan,
                   dial_plan_serves_domain(default_plan.to_int(), target)))
        domains.set(target, domains_col::default_dialplan, str(), false);
    const int moh_row = find_hold_music(state, domains.get(target, domains_col::moh));
    if (moh_row != 0) domains.set(target, domains_col::moh, str(moh_row, 1), false);
    const str moh = domains.get(target, domains_col::moh);
    if (!link_kept(state, "the domain's hold music", moh, hold_music_serves_domain(moh.to_int(), target)))
        domains.set(target, domains_col::moh, str(), false);
    const int location =
        find_in_target(table_access::whole(locations), state, domains.get(target, domains_col::default_location));
    if (location != 0) domains.set(target, domains_col::default_location, str(location, 1), false);
    const str default_location = domains.get(target, domains_col::default_location);
    if (!link_kept(state, "the domain's emergency location", default_location,
                   location_of_target(state, default_location)))
        domains.set(target, domains_col::default_location, str(), false);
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
    set_row_values(kind_table("extensions"), row, allowed_values(state, "extensions", values));
    // The button list by the name the export wrote beside its id: the
    // target's list of that name, or none.
    const int list = find_in_target(kind_table("button_list"), state, extensions.get(row, extensions_col::profilename));
    extensions.set(row, extensions_col::profile, str(list, 1), false);
    // Told by the import's door, as for add_row.
    static_cast<void>(extensions.write_row(row, true));

    for (const str& body : groups[str("messages")]) {
        values_map message;
        parse_record(body, message);
        values_map file{{str("filename"), message[str("filename")]}};
        values_map allowed = allowed_values(state, "messages", message);
        const int id = messages.add(false);
        if (id == 0) continue;
        restore_recording(str("filename"), file, state, str::sprintf("recordings/msg%d.wav", str::make_arg(id)));
        allowed[str("filename")] = file[str("filename")];
        kind_table("messages").set_values(id, allowed, true);
        messages.set(id, messages_col::user, account_text, false);
        static_cast<void>(messages.write_row(id, false));
    }
    for (const char* group : {"adrbook", "webpages"}) {
        table& rows = *find_record_kind(str(group))->rows;
        for (const str& body : groups[str(group)]) {
            values_map entry;
            parse_record(body, entry);
            values_map allowed = allowed_values(state, group, entry);
            allowed[str("domain")] = state.target_text;
            add_row(rows, allowed, "user", account_text);
        }
    }
}

// Why set-up made no account of the names, from what it noted.
str account_refusal(const account_requester& requester)
{
    const str taken = requester.variable("name_taken");
    if (!taken.empty())
        return str::sprintf("the number %s is already taken, here or by another domain", str::make_arg(taken));
    if (requester.variable("user_exists") == "true") return str("the number is already taken, here or by another domain");
    return str("it has no number or name an account may have");
}

// The account as the outcome names it among the records made, with what
// stays closed of it until a secret the archive left out is set.
str made_account_label(const str& label, int account) REQUIRES(ctrl_run_mutex)
{
    const str closed = account_secrets_to_set(account);
    return closed.empty() ? label : label + " (" + closed + ")";
}

void import_account(import_state& state, const str& element, std::vector<domain_import_refusal>& refusals,
                    std::vector<str>& made) REQUIRES(ctrl_run_mutex)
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
    const std::list<str> account_names = split_list(typed.empty() ? names : typed, ' ');
    const str label = account_names.empty() ? str("an account without a number") : account_names.front();
    if (!is_account_type(type)) {
        refusals.push_back({label, str::sprintf("%s is no type of account", str::make_arg(type))});
        return;
    }
    // A recorded prompt names a file of the archive, which becomes the
    // row's own under a name of the server's; a value that names anything
    // else (a file of this installation, another row's) leaves the account
    // out, named with the column that sent it.
    values_map type_values;
    std::map<str, std::list<str>> groups{{str("messages"), {}}, {str("adrbook"), {}}, {str("webpages"), {}}};
    parse_record(body, type_values, &groups);
    for (const str& column : prompt_columns(type)) {
        const auto value = type_values.find(column);
        if (value == type_values.end() || value->second.empty()) continue;
        const auto member = state.members.find(value->second);
        if (member == state.members.end() || member->second.empty()) {
            refusals.push_back({label, str::sprintf("%s names a file that is not in the archive, so not its own",
                                                    str::make_arg(column))});
            return;
        }
    }
    // An account of this number and type in the target is this record
    // imported before: there already, not a failure.
    const int existing = account_names.empty() ? 0 : find_account(state.target, account_names.front());
    if (existing != 0 && users.get(existing, users_col::type) == type) {
        refusals.push_back({label, str("the domain already has this account"), true});
        return;
    }
    account_requester requester;
    requester.level = account_requester::rights::system_admin;
    requester.variables[str("domain")] = state.target_text;
    const int account = setup_account(requester, account_names, type);
    if (account == 0) {
        refusals.push_back({label, account_refusal(requester)});
        return;
    }
    state.imported = true;
    values_map account_values = allowed_values(state, "users", values);
    account_values.erase(str("type"));
    kind_table("users").set_values(account, account_values, true);
    if (!epid.empty() && users.find(users_col::epid, epid) == 0) users.set(account, users_col::epid, epid, false);
    resolve_account_links(state, account);

    if (type == "extensions") {
        import_extension(state, account, type_values, groups);
        made.push_back(made_account_label(label, account));
        return;
    }
    const domain_record_kind& kind = *find_record_kind(type);
    const int row = kind.rows->add(false);
    if (row == 0) {
        static_cast<void>(users.write_row(account, true));
        made.push_back(label);
        return;
    }
    users.set(account, users_col::id, str(row, 1), true);
    // Each recorded prompt under a new name of the server's, the row's own;
    // the column rules keep the file columns out of allowed_values.
    values_map prompts;
    for (const str& column : prompt_columns(type))
        if (restore_recording(column, type_values, state, new_prompt_file_name(type)))
            prompts[column] = type_values[column];
    if (type == "acds") {
        const str moh = type_values[str("moh")];
        const int moh_row = find_hold_music(state, moh);
        if (moh_row != 0) type_values[str("moh")] = str(moh_row, 1);
        if (!link_kept(state, "a queue's hold music", type_values[str("moh")],
                       hold_music_serves_domain(type_values[str("moh")].to_int(), state.target)))
            type_values[str("moh")] = str();
    } else if (type == "colines") {
        const auto trunk = type_values.find(str("trunk"));
        if (trunk != type_values.end()) trunk->second = resolved_trunk(state, "a CO line's trunk", trunk->second);
    }
    values_map allowed = allowed_values(state, kind.element, type_values);
    for (const auto& [column, path] : prompts) allowed[column] = path;
    set_row_values(*kind.rows, row, allowed);
    // Told by the import's door, as for add_row.
    static_cast<void>(kind.rows->write_row(row, true));
    made.push_back(made_account_label(label, account));
}

// A named row with its group of rows (a dial plan with its entries, a
// button list without its keys, which come once the accounts they name are
// made); left out when the target has the name. The new row's id, or 0.
int import_group(import_state& state, const str& body, const char* kind_name, const char* group_name,
                 const char* what, std::vector<domain_import_refusal>& refusals, std::vector<str>& made)
    REQUIRES(ctrl_run_mutex)
{
    std::map<str, std::list<str>> groups{{str(group_name), {}}};
    values_map values;
    parse_record(body, values, &groups);
    table& rows = *find_record_kind(str(kind_name))->rows;
    const str name = values[str("name")];
    const str label = str::sprintf("%s %s", str::make_arg(str(what)), str::make_arg(name));
    if (find_in_target(rows, state, name) != 0) {
        refusals.push_back(
            {label, str::sprintf("the domain already has a %s of that name", str::make_arg(str(what))), true});
        return 0;
    }
    const int id = add_row(rows, allowed_values(state, kind_name, values), "domain", state.target_text);
    if (id == 0) {
        refusals.push_back({label, str(row_not_stored)});
        return 0;
    }
    state.imported = true;
    made.push_back(label);
    if (std::string(group_name) != "dial_plan_entry") return id;
    int entry_number = 0;
    for (const str& member_body : groups[str(group_name)]) {
        entry_number++;
        values_map member;
        parse_record(member_body, member);
        values_map allowed = allowed_values(state, group_name, member);
        const auto trunk = allowed.find(str("trunk"));
        if (trunk != allowed.end() && !trunk->second.empty()) {
            trunk->second = resolved_trunk(state, "a dial plan entry's trunk", trunk->second);
            if (trunk->second.empty()) {
                refusals.push_back({str::sprintf("%s, entry %d", str::make_arg(label), str::make_arg(entry_number)),
                                    str("its trunk is neither this domain's nor a shared one")});
                continue;
            }
        }
        add_row(kind_table(group_name), allowed, "id", str(id, 1));
    }
    return id;
}

// The keys of a button list made earlier, the account each names looked up
// in the target by the name the export wrote.
void import_keys(import_state& state, const str& body, int list) REQUIRES(ctrl_run_mutex)
{
    if (list == 0) return;
    std::map<str, std::list<str>> groups{{str("buttons"), {}}};
    values_map values;
    parse_record(body, values, &groups);
    for (const str& member_body : groups[str("buttons")]) {
        values_map member;
        parse_record(member_body, member);
        values_map allowed = allowed_values(state, "buttons", member);
        const str name = member[str("user")];
        const int account = name.empty() ? 0 : find_account(state.target, name);
        if (account != 0) allowed[str("user")] = str(account, 1);
        add_row(kind_table("buttons"), allowed, "profile", str(list, 1));
    }
}

// The domain's own settings: made when they changed the target's row,
// there already when the target held every one of them (an archive
// imported before).
void import_domain_settings(import_state& state, const str& body, std::vector<domain_import_refusal>& refusals,
                            std::vector<str>& made) REQUIRES(ctrl_run_mutex)
{
    const str label("the domain's own settings");
    values_map values;
    parse_record(body, values);
    values_map before;
    kind_table("domains").get_values(state.target, before);
    // A server address the page would refuse refuses the record whole too,
    // unless the domain holds that value already.
    for (const auto& [column, value] : values) {
        const auto held = before.find(column);
        if (held != before.end() && held->second == value) continue;
        if (const char* refusal = server_column_refusal(str("domains"), column, value)) {
            refusals.push_back({label, str::sprintf("%s: %s", str::make_arg(column), str::make_arg(str(refusal)))});
            return;
        }
    }
    values_map allowed = allowed_values(state, "domains", values);
    // The target keeps its own name.
    allowed.erase(str("name"));
    // An archive is no way around the column rules: a setting the importer
    // may not change (whether the domain is shown, the super
    // administrator's) refuses the record whole, as the settings page
    // would, unless the domain holds that value already. What the server
    // and a restore keep (the mark of left-out secrets) is the import's own.
    for (const auto& [column, value] : allowed) {
        const column_rule* rule = find_column_rule(str("domains"), column);
        if (rule == nullptr || rule->writer == column_writer::server || rule->writer == column_writer::archive ||
            value == before[column])
            continue;
        if (const char* refusal = writer_refusal(state.importer, rule->writer)) {
            refusals.push_back({label, str::sprintf("%s: %s", str::make_arg(column), str::make_arg(str(refusal)))});
            return;
        }
    }
    if (!allowed.empty()) {
        kind_table("domains").set_values(state.target, allowed, true);
        resolve_domain_links(state);
    }
    values_map after;
    kind_table("domains").get_values(state.target, after);
    if (after == before) {
        refusals.push_back({label, str("the domain has them already"), true});
        return;
    }
    // Told by the import's door, as for add_row.
    static_cast<void>(domains.write_row(state.target, true));
    state.imported = true;
    made.push_back(label);
}

void import_trunk(import_state& state, const str& body, std::vector<domain_import_refusal>& refusals,
                  std::vector<str>& made) REQUIRES(ctrl_run_mutex)
{
    values_map values;
    parse_record(body, values);
    const str name = values[str("name")];
    if (name.empty()) {
        refusals.push_back({str("a trunk without a name"), str("a trunk is known by its name")});
        return;
    }
    if (find_in_target(kind_table("trunks"), state, name) != 0) {
        refusals.push_back({str::sprintf("trunk %s", str::make_arg(name)),
                            str("the domain already has a trunk of that name"), true});
        return;
    }
    // The notified write hands the new trunk to the engine.
    const str label = str::sprintf("trunk %s", str::make_arg(name));
    const int trunk =
        add_row(kind_table("trunks"), allowed_values(state, "trunks", values), "domain", state.target_text, true);
    if (trunk == 0) {
        refusals.push_back({label, str(row_not_stored)});
        return;
    }
    state.imported = true;
    // Its password, left out by the archive, is noted for the Backup tab's
    // list, which names the trunk until the password is set; the outcome
    // names it in any case (a failed note is logged where it failed).
    const std::set<str> left_out = split_set(values[str(table::left_out_secrets_column)], ' ');
    if (left_out.count(str("reg_pass")) != 0 && trunks.get(trunk, trunks_col::reg_pass).empty()) {
        static_cast<void>(add_left_out_note(str::sprintf("trunks %d reg_pass", str::make_arg(trunk))));
        made.push_back(label + " (" + trunk_closed + ")");
        return;
    }
    made.push_back(label);
}

// Whether the target has a row of its own (no account's) with every value
// of the record: an address book entry or web page imported before. The
// rows sharing the record's key column are the only ones compared.
bool domain_row_there(const import_state& state, table& rows, const char* key, const values_map& values)
    REQUIRES(ctrl_run_mutex)
{
    const auto key_value = values.find(str(key));
    const str wanted = key_value == values.end() ? str() : key_value->second;
    for (int row : rows.select(str("domain"), state.target_text, str(key), wanted)) {
        if (!rows.get(row, str("user")).empty()) continue;
        bool same = true;
        for (const auto& [column, value] : values) {
            same = rows.get(row, column) == value;
            if (!same) break;
        }
        if (same) return true;
    }
    return false;
}

// An address book entry as the outcome names it: its name and number.
str entry_label(const values_map& values)
{
    str label("address book entry");
    for (const char* column : {"first", "name", "number"}) {
        const auto value = values.find(str(column));
        if (value != values.end() && !value->second.empty()) label += str(" ") + value->second;
    }
    return label;
}

// What a piece of markup starting at '<' is.
enum class markup { start, end, empty, other };

// Past the markup at p (a '<'): past its '>', or past the end of a comment,
// CDATA section or processing instruction; null when it does not end.
const unsigned char* skip_markup(const unsigned char* p, const unsigned char* end, markup& kind)
{
    const size_t left = size_t(end - p);
    kind = markup::other;
    const auto past = [&](const char* closing, size_t skip) -> const unsigned char* {
        const size_t n = std::strlen(closing);
        const void* found = memmem(p + skip, left - skip, closing, n);
        return found == nullptr ? nullptr : static_cast<const unsigned char*>(found) + n;
    };
    if (left >= 4 && std::memcmp(p, "<!--", 4) == 0) return past("-->", 4);
    if (left >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) return past("]]>", 9);
    if (left >= 2 && p[1] == '?') return past("?>", 2);
    const auto* close = static_cast<const unsigned char*>(std::memchr(p, '>', left));
    if (close == nullptr) return nullptr;
    if (left >= 2 && p[1] == '!') return close + 1;
    kind = left >= 2 && p[1] == '/' ? markup::end : close[-1] == '/' && close - p >= 2 ? markup::empty : markup::start;
    return close + 1;
}

// Whether the start tag at p (a '<', ending before tag_end) names the element.
bool tag_is(const unsigned char* p, const unsigned char* tag_end, const char* name)
{
    const size_t n = std::strlen(name);
    if (size_t(tag_end - p) < n + 2 || std::memcmp(p + 1, name, n) != 0) return false;
    const unsigned char after = p[1 + n];
    return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' || after == '\n';
}

// The step an element of the description gives, by its start tag; false for
// elements that make nothing (the domain's own names among them).
bool kind_of_tag(const unsigned char* p, const unsigned char* tag_end, record_kind& kind)
{
    static const struct {
        const char* element;
        record_kind kind;
    } kinds[] = {
        {"users", record_kind::account},          {"trunks", record_kind::trunk},
        {"dial_plan", record_kind::dial_plan},    {"button_list", record_kind::button_list},
        {"domains", record_kind::domain_settings}, {"adrbook", record_kind::address_entry},
        {"webpages", record_kind::web_page},
    };
    for (const auto& entry : kinds)
        if (tag_is(p, tag_end, entry.element)) {
            kind = entry.kind;
            return true;
        }
    return false;
}

// The records among the children of the description's root element, which
// must be "domain", in the order of the description: each with its kind and
// where its body stands. One pass over the bytes, with nothing copied: a
// description of 16 MB is read in tens of milliseconds. False when the text
// has no such root. A child left open at the end of the text is left out.
bool find_records(const str& text, std::vector<domain_importer::state::record>& records)
{
    const unsigned char* begin = text.peek_bytes();
    const unsigned char* end = begin + text.length();
    const unsigned char* p = begin;
    int depth = 0;
    domain_importer::state::record child{record_kind::account};
    const unsigned char* child_body = nullptr;
    while (p < end) {
        const auto* open = static_cast<const unsigned char*>(std::memchr(p, '<', size_t(end - p)));
        if (open == nullptr) break;
        markup kind;
        const unsigned char* after = skip_markup(open, end, kind);
        if (after == nullptr) break;
        p = after;
        if (kind == markup::other) continue;
        if (depth == 0) {
            // The root: the first element.
            if (kind != markup::start || !tag_is(open, after, "domain")) return false;
            depth = 1;
            continue;
        }
        if (kind == markup::start || kind == markup::empty) {
            if (depth == 1) {
                child_body = nullptr;
                if (kind_of_tag(open, after, child.kind)) {
                    if (kind == markup::empty) records.push_back({child.kind, int(after - begin), 0});
                    else child_body = after;
                }
            }
            if (kind == markup::start) depth++;
            continue;
        }
        depth--;
        if (depth == 0) return true;
        if (depth == 1 && child_body != nullptr) {
            records.push_back({child.kind, int(child_body - begin), int(open - child_body)});
            child_body = nullptr;
        }
    }
    return depth > 0;
}

}  // namespace

domain_importer::domain_importer(int target, writer_role importer) : held(std::make_unique<state>())
{
    held->target = target;
    held->importer = importer;
    held->target_text = str(target, 1);
}

domain_importer::~domain_importer() = default;

domain_import_outcome domain_importer::open(const str& archive, const str& passphrase)
{
    state& s = *held;
    if (!domains.exists(s.target)) return domain_import_outcome::refused;
    read_tar_file(archive, s.members);
    const auto description = s.members.find(str("domain.xml"));
    if (description == s.members.end()) {
        close();
        return domain_import_outcome::refused;
    }
    s.description = description->second;
    std::vector<state::record> found;
    if (!find_records(s.description, found)) {
        close();
        return domain_import_outcome::refused;
    }
    const auto key_member = s.members.find(str(archive_key_member));
    if (key_member != s.members.end()) {
        str sealed_text;
        const archive_key_reading reading = read_archive_key(key_member->second, passphrase, s.key, sealed_text);
        if (reading != archive_key_reading::no_secrets && reading != archive_key_reading::opened) {
            close();
            if (reading == archive_key_reading::passphrase_missing) return domain_import_outcome::passphrase_missing;
            if (reading == archive_key_reading::passphrase_wrong) return domain_import_outcome::passphrase_wrong;
            if (reading == archive_key_reading::too_costly) return domain_import_outcome::key_too_costly;
            return domain_import_outcome::refused;
        }
        s.keyed = true;
    }

    // The records by kind in the order of the steps, each kind's in the
    // order of the description; every button list's keys once more at the
    // end.
    size_t count_of[std::size(record_order)] = {};
    for (const state::record& record : found) count_of[size_t(record.kind)]++;
    count_of[size_t(record_kind::button_keys)] = count_of[size_t(record_kind::button_list)];
    size_t starts[std::size(record_order)] = {};
    size_t count = 0;
    for (record_kind kind : record_order) {
        starts[size_t(kind)] = count;
        count += count_of[size_t(kind)];
    }
    s.records.resize(count, {record_kind::account});
    for (const state::record& record : found) {
        s.records[starts[size_t(record.kind)]++] = record;
        if (record.kind != record_kind::button_list) continue;
        const size_t keys = starts[size_t(record_kind::button_keys)]++;
        s.records[starts[size_t(record.kind)] - 1].keys_at = keys;
        s.records[keys] = record;
        s.records[keys].kind = record_kind::button_keys;
    }
    if (s.records.empty()) {
        close();
        return domain_import_outcome::refused;
    }
    s.total = int(found.size());
    return domain_import_outcome::imported;
}

int domain_importer::total() const
{
    return held->total;
}

int domain_importer::handled() const
{
    return held->handled;
}

bool domain_importer::imported() const
{
    return held->imported;
}

void domain_importer::close()
{
    state& s = *held;
    s.members.clear();
    s.description.clear();
    s.records.clear();
    s.records.shrink_to_fit();
    s.key = archive_key();
    s.next = 0;
    s.total = 0;
    s.handled = 0;
}

bool domain_importer::write_next(std::vector<domain_import_refusal>& refusals, std::vector<str>& made)
{
    state& s = *held;
    if (s.next >= s.records.size() || !domains.exists(s.target)) return false;
    state::record& record = s.records[s.next++];
    s.handled++;
    const str body = s.description.midstr(record.at, record.length);
    switch (record.kind) {
    case record_kind::trunk:
        import_trunk(s, body, refusals, made);
        break;
    case record_kind::dial_plan:
        import_group(s, body, "dial_plan", "dial_plan_entry", "dial plan", refusals, made);
        break;
    case record_kind::button_list:
        s.records[record.keys_at].list = import_group(s, body, "button_list", "buttons", "button list", refusals, made);
        break;
    case record_kind::domain_settings:
        import_domain_settings(s, body, refusals, made);
        break;
    case record_kind::address_entry:
    case record_kind::web_page: {
        const bool entry = record.kind == record_kind::address_entry;
        const char* kind = entry ? "adrbook" : "webpages";
        values_map values;
        parse_record(body, values);
        const values_map allowed = allowed_values(s, kind, values);
        const str label = entry ? entry_label(allowed) : str("web page ") + values[str("name")];
        if (domain_row_there(s, kind_table(kind), entry ? "number" : "name", allowed)) {
            refusals.push_back({label, str("the domain has it already"), true});
        } else if (add_row(kind_table(kind), allowed, "domain", s.target_text) != 0) {
            s.imported = true;
            made.push_back(label);
        } else {
            refusals.push_back({label, str(row_not_stored)});
        }
        break;
    }
    case record_kind::account:
        import_account(s, body, refusals, made);
        break;
    case record_kind::button_keys:
        import_keys(s, body, record.list);
        break;
    }
    // A button list's keys are no record of their own: they are made once
    // the accounts they name are, in the step of the record before them.
    while (s.next < s.records.size() && s.records[s.next].kind == record_kind::button_keys) {
        const state::record& keys = s.records[s.next++];
        import_keys(s, s.description.midstr(keys.at, keys.length), keys.list);
    }
    return true;
}

domain_import_outcome import_domain(int target, const str& archive, const str& passphrase,
                                    std::vector<domain_import_refusal>* refusals)
{
    domain_importer importer(target);
    const domain_import_outcome outcome = importer.open(archive, passphrase);
    if (outcome != domain_import_outcome::imported) return outcome;
    std::vector<domain_import_refusal> left_out;
    std::vector<str> made;
    while (importer.write_next(left_out, made)) {
    }
    if (refusals != nullptr) *refusals = std::move(left_out);
    return importer.imported() ? domain_import_outcome::imported : domain_import_outcome::refused;
}
