// The domain list, archives, creation and deletion, and the overview.
#include "web/rest/domain_list.h"

#include <list>
#include <map>
#include <vector>

#include "admin/backup/domain_export.h"
#include "core/json/json.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_setup.h"
#include "web/forms/domain_archive_import.h"
#include "web/forms/domain_removal.h"
#include "web/forms/long_job.h"
#include "pbx/accounts/domain_reader.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

const char* const unsupported = "domain admins";

// The domain's names as JSON strings joined with ",".
str alias_list(int domain) REQUIRES(ctrl_run_mutex)
{
    str items;
    for (int row : domain_alias.select(domain_alias_col::domain, str(domain, 1))) {
        if (!items.empty()) items += ",";
        items += str::sprintf("%j", str::make_arg(domain_alias.get(row, domain_alias_col::name)));
    }
    return items;
}

// The domain a path names: only one that carries the name, so that a
// mistyped name never reaches another domain; 0 when none does or when the
// caller may not see it.
int named_domain(http_request& connection, const str& name) REQUIRES(ctrl_run_mutex)
{
    const int domain = name.empty() ? 0 : find_domain_exact(name.to_lower());
    if (domain == 0 || !domains.exists(domain) || !domain_visible_to_caller(connection, domain)) return 0;
    return domain;
}

str domain_list(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    str entries;
    for (int domain : rest_reader(connection).domains()) {
        if (!entries.empty()) entries += ",";
        entries += str::sprintf("\"%d\":{\"name\":%j,\"alias\":[%s]}", str::make_arg(domain),
                                str::make_arg(domain_name(domain)), str::make_arg(alias_list(domain)));
    }
    return str("{") + entries + str("}");
}

void download(http_request& connection, int domain) REQUIRES(ctrl_run_mutex)
{
    connection.page_parts.clear();
    // No passphrase reaches this path: the archive holds no secret.
    export_domain(domain, connection.page_parts.get(), str());
    // Named after the domain's primary name (not the name the path used);
    // the reply takes CR, LF and quotes out of the header.
    connection.send_page(str("application/x-tar"), domain_name(domain) + str(".tar"));
}

str create(const str& body) REQUIRES(ctrl_run_mutex)
{
    const json list(body);
    if (list.get_type() != json::type_array) return str();
    std::list<str> names;
    for (const json& item : list.get_array())
        if (item.get_type() == json::type_string) names.push_back(item.get_string());
    return create_domain(names);
}

str domain_overview(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const domain_reader reader = rest_reader(connection);
    std::map<int, int> registered_bindings;
    for (int row = registrations.first(); row != 0; row = registrations.next(row))
        if (registrations.get(row, registrations_col::event).empty()) registered_bindings[registrations.get(row, registrations_col::fuser).to_int()]++;
    std::map<int, int> registered;
    std::map<int, int> unregistered;
    std::map<int, int> extension_count;
    std::map<int, int> account_count;
    for (int account : reader.accounts()) {
        const int domain = users.get(account, users_col::domain).to_int();
        account_count[domain]++;
        if (users.get(account, users_col::type) != "extensions") continue;
        extension_count[domain]++;
        const auto found = registered_bindings.find(account);
        if (found != registered_bindings.end() && found->second >= 1) registered[domain]++;
        else unregistered[domain]++;
    }
    str entries;
    for (int domain : reader.domains()) {
        const int total = registered[domain] + unregistered[domain];
        const int share = total == 0 ? -1 : (registered[domain] * 100 + total / 2) / total;
        if (!entries.empty()) entries += ",";
        entries += str::sprintf(
            "{\"id\":%d,\"name\":%j,\"alias\":[%s],\"country\":%j,\"extensions\":%d,\"accounts\":%d,\"visible\":%s,"
            "\"registrations\":%d}",
            str::make_arg(domain), str::make_arg(domain_name(domain)), str::make_arg(alias_list(domain)),
            str::make_arg(domains.get(domain, domains_col::country_code)), str::make_arg(extension_count[domain]),
            str::make_arg(account_count[domain]), str::make_arg(str(domain_hidden(domain) ? "false" : "true")),
            str::make_arg(share));
    }
    return str("[") + entries + str("]");
}

// The domain's archive import as its job tells it: the running one, or the
// latest that ended; 404 when the domain's latest job is none.
void answer_import_status(http_request& connection, int domain) REQUIRES(ctrl_run_mutex)
{
    job_status status;
    if (!find_job_status(domain, status) || status.kind != job_kind::domain_archive) {
        rest_not_found(connection);
        return;
    }
    rest_reply(connection, job_status_json(status));
}

// An import done within the request answers 200 with its outcome; one that
// goes on answers 202 with how far it came, and its status resource tells
// the rest. Nothing taken is an error that says why.
void answer_import_start(http_request& connection, int domain, archive_import_start started)
    REQUIRES(ctrl_run_mutex)
{
    const char* error = nullptr;
    switch (started) {
    case archive_import_start::finished:
        answer_import_status(connection, domain);
        return;
    case archive_import_start::running: {
        job_status status;
        find_job_status(domain, status);
        connection.send_response_nocache(202, str("Accepted"), str("application/json"), job_status_json(status));
        return;
    }
    case archive_import_start::busy:
        connection.send_response_nocache(409, str("Conflict"), str("application/json"),
                                         str("{\"error\":\"another job of the domain is running\"}"));
        return;
    case archive_import_start::refused:
        error = "the body is no domain archive";
        break;
    case archive_import_start::passphrase_missing:
    case archive_import_start::passphrase_wrong:
        error = "the archive is sealed under a passphrase, which only the Backup page takes";
        break;
    case archive_import_start::key_too_costly:
        error = "the archive's key names more key derivation rounds than this server takes";
        break;
    }
    connection.send_response_nocache(400, str("Bad Request"), str("application/json"),
                                     str::sprintf("{\"error\":%j}", str::make_arg(str(error))));
}

}  // namespace

bool domain_visible_to_caller(http_request& connection, int domain)
{
    return rest_reader(connection).reaches_domain(domain);
}

bool names_domain_exactly(const str& element, int domain)
{
    return element.empty() || element == "self" || find_domain_exact(element.to_lower()) == domain;
}

void rest_system_domains(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    const str& names = call.args[0];
    if (call.method == "GET" && names.empty()) {
        rest_reply(connection, domain_list(connection));
        return;
    }
    if (call.method == "GET") {
        const int domain = named_domain(connection, names);
        if (domain == 0) {
            rest_unsupported(connection, unsupported, true);
            return;
        }
        if (call.args[1] == "import") {
            answer_import_status(connection, domain);
            return;
        }
        download(connection, domain);
        return;
    }
    if (call.method == "PUT") {
        const int domain = named_domain(connection, names);
        if (domain == 0) {
            rest_unsupported(connection, unsupported, true);
            return;
        }
        // Without a passphrase an archive's sealed columns stay empty and a
        // sealed archive is not taken.
        answer_import_start(connection, domain, start_archive_import(domain, call.body, str(), str(), str(),
                                                                     rest_caller_is_super(connection)
                                                                         ? writer_role::super_admin
                                                                         : writer_role::system_admin));
        return;
    }
    if (call.method == "DELETE") {
        // Every name is checked before any domain goes: a list with one
        // name refused deletes nothing, and the answer says which name.
        std::vector<int> doomed;
        for (const str& name : split_list(names, ',')) {
            if (name.empty()) continue;
            // One the super administrator hid is, for another system
            // administrator, no domain either.
            const int domain = named_domain(connection, name);
            if (domain == 0) {
                rest_changed_nothing(connection, rest_unchanged::no_such,
                                     str::sprintf("no domain is named %s; nothing was deleted", str::make_arg(name)));
                return;
            }
            doomed.push_back(domain);
        }
        if (doomed.empty()) {
            rest_changed_nothing(connection, rest_unchanged::no_such, str("no domain was named; nothing was deleted"));
            return;
        }
        for (int domain : doomed) delete_domain_in_steps(domain);
        rest_reply(connection, str("true"));
        return;
    }
    if (call.method == "POST") {
        const str result = create(call.body);
        if (result.empty()) {
            rest_unsupported(connection, unsupported, true);
            return;
        }
        rest_reply(connection, str::sprintf("%j", str::make_arg(result)));
        return;
    }
    rest_unsupported(connection, unsupported, true);
}

void rest_system_domaininfo(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method != "GET") {
        rest_unsupported(connection, unsupported, true);
        return;
    }
    rest_reply(connection, domain_overview(connection));
}
