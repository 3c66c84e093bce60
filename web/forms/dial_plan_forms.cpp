// Dial plans and their entries from the entry table and from CSV texts in
// the layout the dial plan export writes.
#include "web/forms/dial_plan_forms.h"

#include <vector>

#include "core/text/csv_fields.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/column_write_check.h"
#include "pbx/accounts/domain_setup.h"
#include "runtime/log/log.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/row_ownership.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

namespace {

str field_of(const std::map<str, str>& fields, const str& name)
{
    const auto found = fields.find(name);
    return found == fields.end() ? str() : found->second;
}

bool has_field(const std::map<str, str>& fields, const str& name)
{
    return fields.find(name) != fields.end();
}

void log_dial_plan(int level, int domain, const char* text)
{
    log_form(log_category::WEBSERVER, level, domain, str(text));
}

// A refused save: the column and why.
struct entry_refusal {
    const char* column = nullptr;
    const char* reason = nullptr;
};

// Why an entry may not name this trunk or service flag account from the
// plan's domain; no reason when it may.
entry_refusal refusal_of_entry(writer_role role, const str& trunk, const str& flag, int domain)
    REQUIRES(ctrl_run_mutex)
{
    if (const char* reason = column_write_refusal(role, str("dial_plan_entry"), str("trunk"), trunk, domain))
        return {"trunk", reason};
    if (const char* reason = column_write_refusal(role, str("dial_plan_entry"), str("sf"), flag, domain))
        return {"sf", reason};
    return {};
}

// The rows of the entry table are checked whole before any is written: one
// that names another tenant's trunk or account refuses the save.
entry_refusal entry_rows_refusal(const std::map<str, str>& fields, const str& domain, writer_role role)
    REQUIRES(ctrl_run_mutex)
{
    for (int n = 0;; n++) {
        const str index(n, 1);
        if (!has_field(fields, str("dpz") + index)) break;
        const str trunk = field_of(fields, str("dpb") + index);
        if (trunk.empty()) continue;
        const entry_refusal refused = refusal_of_entry(role, trunk, field_of(fields, str("dpg") + index), domain.to_int());
        if (refused.reason != nullptr) return refused;
    }
    return {};
}

// False when an entry's file could not be written (the rest are still tried).
bool save_entry_rows(const std::map<str, str>& fields, const str& plan, const str& domain) REQUIRES(ctrl_run_mutex)
{
    bool written = true;
    for (int n = 0;; n++) {
        const str index(n, 1);
        if (!has_field(fields, str("dpz") + index)) break;
        const int row = field_of(fields, str("dpz") + index).to_int();
        str cmc;
        if (has_field(fields, str("dpe") + index))
            cmc = str("c");
        else if (has_field(fields, str("dpf") + index))
            cmc = str("p");
        const str sf = field_of(fields, str("dpg") + index);
        if (row != 0 && dial_plan_entry.get(row, dial_plan_entry_col::id) != plan) {
            log_dial_plan(2, domain.to_int(), "Received inconsistent input for dial plan, not writing it");
            continue;
        }
        const str preference = field_of(fields, str("dpa") + index);
        const str trunk = field_of(fields, str("dpb") + index);
        const str pattern = field_of(fields, str("dpc") + index);
        if (trunk.empty() || preference.empty() || pattern.empty()) {
            // Clearing one of the three deletes a stored entry; the blank
            // row of the page creates nothing.
            if (row != 0) delete_dial_plan_entry(row);
            continue;
        }
        int entry = row;
        if (entry == 0) {
            entry = dial_plan_entry.add(false);
            if (entry == 0) return false;
            dial_plan_entry.set(entry, dial_plan_entry_col::id, plan, false);
        }
        dial_plan_entry.set(entry, dial_plan_entry_col::preference, preference, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::trunk, trunk, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::pattern, pattern, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::replacement, field_of(fields, str("dpd") + index), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::cmc, cmc, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::dis, field_of(fields, str("dph") + index), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::sf, sf, false);
        if (!dial_plan_entry.write_row(entry, true)) written = false;
    }
    return written;
}

// The trunk column of an imported entry: the marks "-", "+" and "*" as they
// are, else the trunk of that name the domain may use (its own before a
// shared one), "0" for a name no trunk has. A name only another domain's
// unshared trunks have comes back as the lowest of them, for the check to
// refuse.
str imported_trunk(const str& name, const str& domain) REQUIRES(ctrl_run_mutex)
{
    if (name == "-" || name == "+" || name == "*") return name;
    const int own = trunks.find(trunks_col::domain, domain, trunks_col::name, name);
    if (own != 0) return str(own, 1);
    const std::set<int> named = trunks.select(trunks_col::name, name);
    for (int trunk : named)
        if (trunks.get(trunk, trunks_col::global) == "true") return str(trunk, 1);
    return str(named.empty() ? 0 : *named.begin(), 1);
}

struct imported_entry {
    str preference, trunk, cmc, pattern, replacement, sf, disabled;
};

// The records of a CSV text as entries, or why the text is refused whole.
entry_refusal read_imported_entries(str text, const str& domain, writer_role role, std::vector<imported_entry>& entries)
    REQUIRES(ctrl_run_mutex)
{
    while (!text.empty()) {
        str record = csv_read_line(text, ';');
        const auto next = [&record] { return csv_read_field(record, ';'); };
        imported_entry entry;
        entry.preference = next();
        const str trunk_name = next();
        entry.cmc = next();
        entry.pattern = next();
        entry.replacement = next();
        entry.sf = next();
        entry.disabled = next();
        entry.trunk = imported_trunk(trunk_name, domain);
        if (entry.trunk == "0") continue;
        if (trunk_name.empty() || entry.preference.empty() || entry.pattern.empty()) continue;
        const entry_refusal refused = refusal_of_entry(role, entry.trunk, entry.sf, domain.to_int());
        if (refused.reason != nullptr) return refused;
        entries.push_back(entry);
    }
    return {};
}

// The plan's entries replaced by the imported ones.
// False when an entry's file could not be written (the rest are still tried).
bool store_imported_entries(const std::vector<imported_entry>& entries, const str& plan) REQUIRES(ctrl_run_mutex)
{
    bool written = true;
    for (int entry : dial_plan_entry.select(dial_plan_entry_col::id, plan)) delete_dial_plan_entry(entry);
    for (const imported_entry& imported : entries) {
        const int entry = dial_plan_entry.add(false);
        if (entry == 0) return false;
        dial_plan_entry.set(entry, dial_plan_entry_col::id, plan, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::preference, imported.preference, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::trunk, imported.trunk, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::cmc, imported.cmc, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::sf, imported.sf, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::pattern, imported.pattern, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::dis, imported.disabled, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::replacement, imported.replacement, false);
        if (!dial_plan_entry.write_row(entry, true)) written = false;
    }
    return written;
}

}  // namespace

void save_dial_plan(session& web_session, const std::map<str, str>& fields, writer_role role)
{
    int plan = field_of(fields, str("dialplan")).to_int();
    if (plan == 0) plan = web_session.variable("dialplan").to_int();
    if (plan == 0) {
        log_dial_plan(2, 0, "Could not save dial plan because some issue in the session. Please try it later...");
        return;
    }
    const str domain = web_session.variable("domain");
    const char* other_domain = "Could not save dial plan because it affects another domain";
    // A plan without a row has no domain and so is never the session's.
    if (!dial_plan.exists(plan) || dial_plan.get(plan, dial_plan_col::domain) != domain) {
        log_dial_plan(2, domain.to_int(), other_domain);
        return;
    }
    const str edited = web_session.variable("dialplan");
    if (!edited.empty() && edited.to_int() != plan && dial_plan.get(edited.to_int(), dial_plan_col::domain) != domain) {
        log_dial_plan(2, domain.to_int(), other_domain);
        return;
    }
    const auto refuse = [&](const char* column, const char* refusal) {
        refuse_field(web_session, domain.to_int(), str(column), str(refusal));
    };
    const str name = field_of(fields, str("name"));
    const str global = field_of(fields, str("global"));
    for (const auto& [column, value] : {std::pair<const char*, const str&>("name", name), {"global", global}}) {
        if (value.empty()) continue;
        if (const char* refusal =
                row_change_refusal(role, str("dial_plan"), plan, str(column), value, domain.to_int())) {
            refuse(column, refusal);
            return;
        }
    }
    // The entries are checked before the plan's own columns are written, so
    // that a refused save changes nothing.
    const str csv = field_of(fields, str("csv"));
    std::vector<imported_entry> imported;
    if (!edited.empty()) {
        if (!csv.empty()) {
            // A plan is replaced whole, so it is not imported in steps (calls
            // routed between two would meet half a plan); a list longer than
            // any plan needs is refused instead of holding the control half.
            int records = 0;
            for (str counted = csv; !counted.empty() && records <= max_imported_dial_plan_entries; records++)
                csv_read_line(counted, ';');
            if (records > max_imported_dial_plan_entries) {
                log_dial_plan(2, domain.to_int(),
                              "Dial plan list refused: it has more entries than a plan may import");
                add_write_refusal(web_session.variables, str("csv"),
                                  str::sprintf("no more than %d entries, as many as a dial plan may hold; nothing "
                                               "was changed",
                                               str::make_arg(max_imported_dial_plan_entries)));
                return;
            }
        }
        const entry_refusal refused = csv.empty() ? entry_rows_refusal(fields, domain, role)
                                                  : read_imported_entries(csv, domain, role, imported);
        if (refused.reason != nullptr) {
            refuse(refused.column, refused.reason);
            return;
        }
    }
    bool written = true;
    if (!name.empty() && !dial_plan.set(plan, dial_plan_col::name, name, true)) written = false;
    if (!global.empty() && !dial_plan.set(plan, dial_plan_col::global, global, true)) written = false;
    if (!edited.empty() && !(csv.empty() ? save_entry_rows(fields, edited, domain) : store_imported_entries(imported, edited)))
        written = false;
    if (!written) {
        web_session.variables[str("write_refused")] = str("The dial plan: not saved, the server could not write it to disk");
        log_dial_plan(1, domain.to_int(), "Dial plan not saved: a file could not be written");
    }
}

void add_dial_plan_form(http_request& connection)
{
    session& web_session = form_session(connection);
    account_requester requester = web_session.requester();
    create_dial_plan(requester, form_field(connection, "name"));
    for (const char* flag : {"dom_name", "dom_exists", "name"}) {
        const str value = requester.variable(flag);
        if (value.empty())
            web_session.variables.erase(str(flag));
        else
            web_session.variables[str(flag)] = value;
    }
    refuse_refused_name(web_session, "name", "dial plan");
}

void save_dial_plan_form(http_request& connection)
{
    const std::optional<writer_role> role = form_writer_role(connection);
    if (role) save_dial_plan(form_session(connection), connection.args, *role);
}

void edit_dial_plan_form(http_request& connection)
{
    form_session(connection).variables[str("dialplan")] = form_field(connection, "dialplanedit");
}

void delete_dial_plan_form(http_request& connection)
{
    const int plan = form_field(connection, "dialplandel").to_int();
    if (plan > 0 && connection.domain > 0 && dial_plan.exists(plan) &&
        dial_plan.get(plan, dial_plan_col::domain).to_int() == connection.domain)
        delete_dial_plan(plan);
}

void delete_dial_plan_entry_form(http_request& connection)
{
    const int entry = form_field(connection, "dialentrydel").to_int();
    const int plan = dial_plan_entry.get(entry, dial_plan_entry_col::id).to_int();
    if (entry > 0 && connection.domain > 0 && dial_plan_entry.exists(entry) && dial_plan.exists(plan) &&
        dial_plan.get(plan, dial_plan_col::domain).to_int() == connection.domain)
        delete_dial_plan_entry(entry);
    else
        log_dial_plan(5, connection.domain, "Wrong domain: Trying to delete the dialplan entry");
}
