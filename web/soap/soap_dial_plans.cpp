// CreateDialplan, DeleteDialplan, CreateTrunk and DeleteTrunk.
#include "web/soap/soap_dial_plans.h"

#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/column_write_check.h"
#include "runtime/sync/boundary.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/soap_dispatch.h"

soap_trunk_duties soap_trunk_hooks;
VANTREL_BOUNDARY(soap_trunk_hooks, create_trunk, delete_trunk)

namespace {

const str& ok_true()
{
    static const str text("<Ok>true</Ok>");
    return text;
}
const str& ok_false()
{
    static const str text("<Ok>false</Ok>");
    return text;
}

str response(const char* element, const str& content)
{
    return soap_envelope(str("<sns:") + str(element) + str(">") + content + str("</sns:") + str(element) + str(">"));
}

str index_element(int id)
{
    return str::sprintf("<Index>%d</Index>", str::make_arg(id));
}

// Every child element with a name, by lower-case local name (the last
// counts), with each logged when read under the given form.
std::map<str, str> lower_case_fields(const str& inner, const char* log_form)
{
    std::map<str, str> fields;
    str rest = inner;
    xml_tree child(false);
    while (xml_next_child(rest, child)) {
        const str name = strip_ns_prefix(child.get_name()).to_lower();
        if (name.empty()) continue;
        fields[name] = child.get_value();
        if (log_form)
            soap_log(9, str::sprintf(log_form, str::make_arg(name),
                                     str::make_arg(soap_secret_name(name) ? str("***") : child.get_value())));
    }
    return fields;
}

str field_of(const std::map<str, str>& fields, const char* name)
{
    const auto found = fields.find(str(name));
    return found == fields.end() ? str() : found->second;
}

// The trunk an entry's trunk name gives in the domain: the domain's own of
// that name, else a shared one; 0 for none the domain may use.
int entry_trunk(int domain, const str& name) REQUIRES(ctrl_run_mutex)
{
    const int own = trunks.find(trunks_col::domain, str(domain, 1), trunks_col::name, name);
    if (own != 0) return own;
    return trunks.find(trunks_col::global, str("true"), trunks_col::name, name);
}

// Why an entry of these fields may not join a plan of the domain, as
// "<column>: <reason>"; empty when it may. The trunk comes by name.
str entry_refusal(int domain, const std::map<str, str>& fields) REQUIRES(ctrl_run_mutex)
{
    for (const auto& [name, value] : fields) {
        const char* refusal = nullptr;
        if (name == "trunk") {
            const bool mark = value == "-" || value == "+" || value == "*";
            if (!mark && entry_trunk(domain, value) == 0) refusal = unusable_row_refusal;
        } else if (dial_plan_entry.column_named(name)) {
            refusal = column_write_refusal(writer_role::system_admin, str("dial_plan_entry"), name, value, domain);
        }
        if (refusal != nullptr) return str::sprintf("%s: %s", str::make_arg(name), str::make_arg(str(refusal)));
    }
    return str();
}

void apply_entry_fields(int entry, int domain, const std::map<str, str>& fields) REQUIRES(ctrl_run_mutex)
{
    for (const auto& [name, value] : fields) {
        if (name == "trunk") {
            const int trunk = entry_trunk(domain, value);
            if (trunk != 0) {
                dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str(trunk, 1), true);
            } else if (value == "-" || value == "+" || value == "*") {
                dial_plan_entry.set(entry, dial_plan_entry_col::trunk, value, true);
            }
        } else if (const auto column = dial_plan_entry.column_named(name)) {
            dial_plan_entry.set(entry, *column, value, true);
        } else {
            soap_log(5, str::sprintf("Unknown parameter %s", str::make_arg(name)));
        }
    }
}

void add_entry(int plan, int domain, const std::map<str, str>& fields) REQUIRES(ctrl_run_mutex)
{
    const int entry = dial_plan_entry.add(false);
    dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), true);
    apply_entry_fields(entry, domain, fields);
}

}  // namespace

int find_dial_plan(int domain, const str& name)
{
    return dial_plan.find(dial_plan_col::domain, str(domain, 1), dial_plan_col::name, name);
}

bool dial_plan_has_pattern(int plan, const str& pattern)
{
    return plan != 0 && dial_plan_entry.find(dial_plan_entry_col::id, str(plan, 1), dial_plan_entry_col::pattern, pattern) != 0;
}

void soap_api_create_dialplan(str& answer, session& requester, const str& inner)
{
    str name;
    str domain_name;
    std::map<str, str> entry;
    str rest = inner;
    xml_tree child(false);
    while (xml_next_child(rest, child)) {
        const str field = strip_ns_prefix(child.get_name()).to_lower();
        if (field == "name") {
            name = child.get_value();
        } else if (field == "domain") {
            domain_name = child.get_value();
        } else if (field == "entry") {
            for (const auto& [key, value] : lower_case_fields(child.get_body(), "Other parameter %s, %s"))
                entry[key] = value;
        }
    }
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(inner);
        answer = response("CreateDialplanResponse", index_element(0));
        return;
    }
    // A domain hidden from the caller answers as a missing one.
    const int domain = soap_named_domain(requester, domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain %s", str::make_arg(domain_name)));
        answer = response("CreateDialplanResponse", index_element(0));
        return;
    }
    // An entry naming a trunk or account the domain may not use is refused
    // before anything is made.
    const str refusal = entry.empty() ? str() : entry_refusal(domain, entry);
    if (!refusal.empty()) {
        soap_log(5, str("CreateDialplan refused: ") + refusal);
        answer = soap_refusal_fault(refusal);
        return;
    }
    const int plan = find_dial_plan(domain, name);
    if (plan == 0) {
        const int created = dial_plan.add(false);
        dial_plan.set(created, dial_plan_col::name, name, false);
        dial_plan.set(created, dial_plan_col::domain, str(domain, 1), true);
        if (!entry.empty()) add_entry(created, domain, entry);
        answer = response("CreateDialplanResponse", index_element(created));
        return;
    }
    const str pattern = field_of(entry, "pattern");
    if (dial_plan_has_pattern(plan, pattern)) {
        soap_log(5, str::sprintf("dialplan pattern already exists %s", str::make_arg(pattern)));
    } else if (!entry.empty()) {
        add_entry(plan, domain, entry);
    }
    answer = response("CreateDialplanResponse", index_element(0));
}

void soap_api_delete_dialplan(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const str name = fields.value("name");
    const str domain_name = fields.value("domain");
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(inner);
        answer = response("DeleteDialplanResponse", ok_false());
        return;
    }
    // A domain hidden from the caller answers as a missing one.
    const int domain = soap_named_domain(requester, domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain %s", str::make_arg(domain_name)));
        answer = response("DeleteDialplanResponse", ok_false());
        return;
    }
    str content;
    for (int plan : dial_plan.select(dial_plan_col::domain, str(domain, 1))) {
        if (dial_plan.get(plan, dial_plan_col::name) != name) continue;
        delete_dial_plan(plan);
        content += ok_true();
    }
    if (content.empty()) {
        soap_log(5, str::sprintf("dialplan(%s) does not exists", str::make_arg(name)));
        content = ok_false();
    }
    answer = response("DeleteDialplanResponse", content);
}

void soap_api_create_trunk(str& answer, session& requester, const str& inner)
{
    std::map<str, str> fields = lower_case_fields(inner, "trunk parameter %s, %s");
    const str name = field_of(fields, "name");
    const str domain_name = field_of(fields, "domain");
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(inner);
        answer = response("CreateTrunkResponse", ok_false() + index_element(0));
        return;
    }
    // A domain hidden from the caller answers as a missing one.
    const int domain = soap_named_domain(requester, domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain name (%s)", str::make_arg(domain_name)));
        answer = response("CreateTrunkResponse", ok_false() + index_element(0));
        return;
    }
    // The trunk is made in the request's domain with administrator rights,
    // for this one call.
    session creator;
    creator.type = session::super_admin;
    creator.variables[str("domain")] = str(domain, 1);
    const int trunk = soap_trunk_hooks.create_trunk ? soap_trunk_hooks.create_trunk(creator, fields) : 0;
    if (trunk == 0) soap_log(5, str("There was a problem in creating the trunk"));
    answer = response("CreateTrunkResponse", index_element(trunk));
}

void soap_api_delete_trunk(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const str name = fields.value("name");
    const str domain_name = fields.value("domain");
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(inner);
        answer = response("DeleteTrunkResponse", ok_false());
        return;
    }
    // A domain hidden from the caller answers as a missing one.
    const int domain = soap_named_domain(requester, domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain name (%s)", str::make_arg(domain_name)));
        answer = response("DeleteTrunkResponse", ok_false());
        return;
    }
    bool deleted = false;
    for (int trunk : trunks.select(trunks_col::domain, str(domain, 1))) {
        if (trunks.get(trunk, trunks_col::name) != name) continue;
        if (soap_trunk_hooks.delete_trunk) soap_trunk_hooks.delete_trunk(requester, trunk);
        deleted = true;
    }
    if (!deleted)
        soap_log(5, str::sprintf("trunk(%s) does not exists in domain (%s)", str::make_arg(name),
                                 str::make_arg(domain_name)));
    answer = response("DeleteTrunkResponse", deleted ? ok_true() : ok_false());
}
