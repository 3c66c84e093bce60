// DBSet, DBGet, DBIndex and DBSearch over the tables reachable by name.
#include "web/soap/soap_database.h"

#include <climits>
#include <map>
#include <set>
#include <vector>

#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/audio_file_owners.h"
#include "pbx/accounts/column_write_check.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/registrations.h"
#include "web/server/session.h"
#include "web/soap/soap_dispatch.h"

namespace {

// The tables an outside program may name here; the table layer keeps the
// ones holding credentials, keys or paths to delete out of reach anyway.
const char* const soap_tables[] = {
    "domains",  "domain_alias", "users",     "user_alias",   "registrations", "regidx",     "dial_plan",
    "dial_plan_entry", "extensions", "login", "extlog",     "attendants",    "callingcards", "autocallback",
    "trunks",   "hunts",        "hoots",     "srvflags",     "ivrnodes",      "acds",       "conferences",
    "orbits",   "schedules",    "wipers",    "adrbook",      "cobjs",         "cdr",        "cdri",
    "cdrt",     "cdre",         "messages",  "colines",      "lamps",         "mohs",       "button_lists",
    "buttons",  "pnp_parms",    "accesslist", "macs",        "cseqs",         "cells",      "rates",
    "certificates", "legs",     "outbounds", "locations",    "images",
};

// The request's fields: single ones by lower-case local name (the last
// counts), and every Column's last Name and Value (or every Name, for
// DBGet) in the order given.
struct db_request {
    std::map<str, str> fields;
    std::map<str, str> columns;
    std::set<str> names;

    explicit db_request(const str& inner)
    {
        str rest = inner;
        xml_tree child(false);
        while (xml_next_child(rest, child)) {
            const str name = strip_ns_prefix(child.get_name()).to_lower();
            if (name != "column") {
                fields[name] = child.get_value();
                continue;
            }
            str column_name;
            str value;
            str parts = child.get_body();
            xml_tree part(false);
            while (xml_next_child(parts, part)) {
                const str part_name = strip_ns_prefix(part.get_name()).to_lower();
                if (part_name == "name") {
                    column_name = part.get_value();
                    names.insert(column_name);
                } else if (part_name == "value") {
                    value = part.get_value();
                }
            }
            if (!column_name.empty()) columns[column_name] = value;
        }
        names.erase(str());
    }
    str field(const char* name) const
    {
        const auto found = fields.find(str(name));
        return found == fields.end() ? str() : found->second;
    }
};

}  // namespace

table* soap_reachable_table(const str& name)
{
    static const table_allow_list allowed(soap_tables);
    if (!is_table_name(name, allowed)) return nullptr;
    return &find_table(name);
}

namespace {

// Columns whose values are secrets: those the table keeps encrypted, and
// PINs and passwords kept plain.
bool secret_column(const table& target, const str& column)
{
    if (target.is_encrypted(column)) return true;
    const str name = column.to_lower();
    return name.find(str_view("pass")) >= 0 || name.find(str_view("secret")) >= 0 || name == "pin" ||
           name == "upin" || (name.length() > 4 && name.midstr(name.length() - 4) == "_pin");
}

str answer_element(const char* name, const str& content)
{
    return soap_envelope(str("<sns:") + str(name) + str(">") + content + str("</sns:") + str(name) + str(">"));
}

// The answer to a table these requests do not serve: those holding
// credentials and keys, and names of no table. An empty answer would read
// as a row written or a row without values.
str unserved_table_fault(const str& table_name)
{
    return soap_refusal_fault(
        str::sprintf("the table %s is not served here", str::make_arg(table_name.empty() ? str("(none)") : table_name)));
}

str index_element(int64_t id)
{
    return str("<Index>") + str(int(id), 1) + str("</Index>");
}

// A row id from a request: 0 (no row) for text without digits and for a
// negative or too large number.
int row_id(const str& text)
{
    const int64_t value = soap_decimal(text);
    return value < 1 || value > table::max_row_id ? 0 : int(value);
}

bool is_extension_password(const str& table_name, const str& column)
{
    return table_name == "extensions" && column == "password";
}

// The domain of a row of a tenant table: a domain's own row, the plan of
// an entry, the "domain" column of the others; for a row not made yet the
// request's value of that column.
int tenant_row_domain(const str& table_name, int id, const std::map<str, str>& columns) REQUIRES(ctrl_run_mutex)
{
    const auto requested = [&columns](const char* name) {
        const auto found = columns.find(str(name));
        return found == columns.end() ? str() : found->second;
    };
    if (table_name == "domains") return id;
    if (table_name == "dial_plan_entry") {
        const str plan = id != 0 && dial_plan_entry.exists(id) ? dial_plan_entry.get(id, dial_plan_entry_col::id)
                                                                : requested("id");
        return dial_plan_domain(plan.to_int());
    }
    const table& rows = find_table(table_name);
    return (id != 0 && rows.exists(id) ? rows.get(id, str("domain")) : requested("domain")).to_int();
}

// Why the request may not write these columns of a row, as "<column>:
// <reason>"; empty when it may. The column rules cover every column of the
// tenant tables and the mark of left-out secrets in any table. The columns
// that place a new row (its domain, an entry's plan) are the server's once
// the row exists.
str tenant_write_refusal(const session& requester, const str& table_name, int id,
                         const std::map<str, str>& columns) REQUIRES(ctrl_run_mutex)
{
    const bool tenant = !column_rules_of(table_name).empty();
    const int domain = tenant ? tenant_row_domain(table_name, id, columns) : 0;
    const bool placing = id == 0 || !find_table(table_name).exists(id);
    for (const auto& [column, value] : columns) {
        // A hold-music source plays, and takes with it, only its own file,
        // its domain's or the installation's shared one.
        if (table_name == "mohs" && column == "file" && !value.empty()) {
            const auto placed = columns.find(str("domain"));
            const int source_domain = id != 0 && mohs.exists(id) ? mohs.get(id, mohs_col::domain).to_int()
                                      : placed != columns.end() ? placed->second.to_int()
                                                                : 0;
            if (const char* refusal =
                    hold_music_file_refusal(id, source_domain, value, requester.type == session::super_admin))
                return str::sprintf("file: %s", str::make_arg(str(refusal)));
        }
        const column_rule* rule = find_column_rule(table_name, column);
        if (rule == nullptr) continue;
        const char* refusal = nullptr;
        if (!tenant)
            refusal = writer_refusal(requester.role(), rule->writer);
        else if (placing && rule->writer == column_writer::server)
            refusal = linked_row_refusal(rule->link, value, domain);
        else
            refusal = row_change_refusal(requester.role(), table_name, id, column, value, domain);
        if (refusal != nullptr) return str::sprintf("%s: %s", str::make_arg(column), str::make_arg(str(refusal)));
    }
    return str();
}

// The answer to a change of a row that is not there for the caller: one
// missing, or one of a domain hidden from him, which reads as missing.
str no_row_fault(const str& index)
{
    return soap_refusal_fault(str::sprintf("Index %s names no row", str::make_arg(index)));
}

}  // namespace

int64_t soap_decimal(const str& text)
{
    int at = 0;
    const int length = text.length();
    const unsigned char* bytes = text.peek_bytes();
    while (at < length && (bytes[at] == ' ' || bytes[at] == '\t')) at++;
    if (at < length && bytes[at] == '+') at++;
    bool negative = false;
    if (at < length && bytes[at] == '-') {
        negative = true;
        at++;
    }
    int64_t value = 0;
    for (; at < length && bytes[at] >= '0' && bytes[at] <= '9'; at++) {
        // Bounded: a longer run of digits stays at the limit.
        if (value <= INT_MAX) value = value * 10 + (bytes[at] - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    return negative ? -value : value;
}

void soap_api_db_set(str& answer, session& requester, const str& inner)
{
    const db_request request(inner);
    const str table_name = request.field("table");
    const int64_t asked = soap_decimal(request.field("index"));
    int id = row_id(request.field("index"));
    table* target = soap_reachable_table(table_name);
    if (!target) {
        answer = unserved_table_fault(table_name);
        return;
    }
    if (id == 0 && asked != 0) {
        answer = no_row_fault(request.field("index"));
        return;
    }
    // The phones' parameters are rendered into every domain's phone files
    // with each phone's accounts and passwords, and say where the phones
    // fetch firmware and applications: the super administrator's alone.
    if (target == &table_access::whole(pnp_parms) && requester.role() != writer_role::super_admin) {
        answer = soap_refusal_fault(str("only the super administrator sets the phones' parameters"));
        return;
    }
    const domain_reader reader(requester.role());
    // A row of a domain hidden from the caller is, for him, not there: its
    // deletion changes nothing and its change is refused, in the words a
    // missing row gets.
    const bool there = id != 0 && reader.reaches_row(*target, id);
    if (request.columns.empty()) {
        if (there) target->remove(id);
        answer = answer_element("DBSetResponse", index_element(asked));
        return;
    }
    // A row named by its index is changed. Only the super administrator,
    // who reaches every row, makes one at the index he names, and only in
    // a table that makes rows so (calls and legs are made by the calls):
    // for anybody else a new row's index would tell a hidden row from a
    // free one.
    if (id != 0 && !there &&
        (target->exists(id) || requester.role() != writer_role::super_admin || !target->creates_missing_rows())) {
        answer = no_row_fault(request.field("index"));
        return;
    }
    // A column the table lacks would be dropped by the write: the answer
    // would tell of a value that was never stored.
    for (const auto& [column, value] : request.columns)
        if (!target->has_column(column)) {
            answer = soap_refusal_fault(
                str::sprintf("%s: the table %s has no such column", str::make_arg(column), str::make_arg(table_name)));
            return;
        }
    // Nor does a write move the row to a domain, an account, a call or a
    // list that is not there or out of reach (one answer for both).
    const str placing = reader.unreached_placing_column(*target, id, request.columns);
    if (!placing.empty()) {
        answer = soap_refusal_fault(
            str::sprintf("%s: %s", str::make_arg(placing), str::make_arg(str(unusable_row_refusal))));
        return;
    }
    const str refusal = tenant_write_refusal(requester, table_name, id, request.columns);
    if (!refusal.empty()) {
        answer = soap_refusal_fault(refusal);
        return;
    }
    if (id == 0) id = target->add(false);
    int account = 0;
    for (const auto& [column, value] : request.columns) {
        target->set(id, column, value, false);
        if (is_extension_password(table_name, column))
            account = users.find(users_col::id, str(id, 1), users_col::type, str("extensions"));
    }
    // A failed write turns the answer into a server fault (handle_body).
    static_cast<void>(target->write_row(id, true));
    // Phones registered with the old password are given the new one.
    if (account != 0) push_registration_password(account);
    answer = answer_element("DBSetResponse", index_element(id));
}

void soap_api_db_get(str& answer, session& requester, const str& inner)
{
    const db_request request(inner);
    const table* target = soap_reachable_table(request.field("table"));
    if (!target) {
        answer = unserved_table_fault(request.field("table"));
        return;
    }
    const int id = row_id(request.field("index"));
    str columns;
    // A row of a domain hidden from the caller reads as no row.
    if (id != 0 && domain_reader(requester.role()).reaches_row(*target, id)) {
        std::map<str, str> values;
        target->get_values(id, values);
        for (const str& name : request.names) {
            const auto found = values.find(name);
            if (found == values.end()) continue;
            const str shown = secret_column(*target, name) && !found->second.empty() ? str("***") : found->second;
            columns += str::sprintf("<Column><Name>%m</Name><Value>%m</Value></Column>", str::make_arg(name),
                                    str::make_arg(shown));
        }
    }
    answer = answer_element("DBGetResponse", columns);
}

void soap_api_db_index(str& answer, session& requester, const str& inner)
{
    const db_request request(inner);
    const table* target = soap_reachable_table(request.field("table"));
    if (!target) {
        answer = unserved_table_fault(request.field("table"));
        return;
    }
    // The next id counts every row made; for a caller who does not reach
    // every domain it would tell rows out of his reach after his last one.
    // He is told the id after the last row he reaches, as for a table that
    // ends there (1 for one that holds none of his).
    int64_t next = target->get_index();
    if (requester.role() != writer_role::super_admin) {
        const domain_reader reader(requester.role());
        int row = target->last();
        while (row != 0 && !reader.reaches_row(*target, row)) row = target->previous(row);
        next = int64_t(row) + 1;
    }
    answer = answer_element("DBIndexResponse", index_element(next));
}

void soap_api_db_search(str& answer, session& requester, const str& inner)
{
    const db_request request(inner);
    const table* target = soap_reachable_table(request.field("table"));
    const auto& conditions = request.columns;
    if (!target) {
        answer = unserved_table_fault(request.field("table"));
        return;
    }
    if (conditions.size() > 3) {
        answer = answer_element("DBSearchResponse", str());
        return;
    }
    const bool back = request.field("back") == "true";
    int64_t skip = soap_decimal(request.field("skip"));
    const str max_text = request.field("max");
    const int64_t max = request.fields.count(str("max")) ? soap_decimal(max_text) : INT_MAX;
    std::vector<str> names;
    std::vector<str> values;
    for (const auto& [name, value] : conditions) {
        names.push_back(name);
        values.push_back(value);
    }
    // A condition on a column the table lacks matches nothing.
    for (const str& name : names)
        if (!target->has_column(name)) {
            answer = answer_element("DBSearchResponse", str());
            return;
        }
    auto start = [&]() REQUIRES(ctrl_run_mutex) {
        switch (names.size()) {
        case 0:
            return back ? target->last() : target->first();
        case 1:
            return back ? target->last_where(names[0], values[0]) : target->first_where(names[0], values[0]);
        case 2:
            return back ? target->last_where(names[0], values[0], names[1], values[1])
                        : target->first_where(names[0], values[0], names[1], values[1]);
        default:
            return back ? target->last_where(names[0], values[0], names[1], values[1], names[2], values[2])
                        : target->first_where(names[0], values[0], names[1], values[1], names[2], values[2]);
        }
    };
    auto step = [&](int row) REQUIRES(ctrl_run_mutex) {
        switch (names.size()) {
        case 0:
            return back ? target->previous(row) : target->next(row);
        case 1:
            return back ? target->previous_where(row, names[0]) : target->next_where(row, names[0]);
        case 2:
            return back ? target->previous_where(row, names[0], names[1]) : target->next_where(row, names[0], names[1]);
        default:
            return back ? target->previous_where(row, names[0], names[1], names[2])
                        : target->next_where(row, names[0], names[1], names[2]);
        }
    };
    const domain_reader reader(requester.role());
    std::set<int> found;
    for (int row = start(); row != 0 && int64_t(found.size()) < max; row = step(row)) {
        if (!reader.reaches_row(*target, row)) continue;
        if (skip <= 0) found.insert(row);
        skip--;
    }
    str ids;
    for (int row : found) ids += index_element(row);
    answer = answer_element("DBSearchResponse", ids);
}
