// System administrators and certificates.
#include "web/rest/system_administrators.h"

#include "core/json/json.h"
#include "crypto/x509/certificate_store.h"
#include "db/schema.h"
#include "web/forms/administrator_list.h"
#include "web/forms/system_forms.h"
#include "runtime/settings/settings.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

const char* const unsupported = "domain admins";

str administrator_list() REQUIRES(ctrl_run_mutex)
{
    str items;
    for (int row : admins.select(admins_col::domain, str())) {
        if (!items.empty()) items += ",";
        items += str::sprintf("{\"name\":%j, \"email\":%j, \"phone\":%j}", str::make_arg(admins.get(row, admins_col::name)),
                              str::make_arg(admins.get(row, admins_col::email)),
                              str::make_arg(admins.get(row, admins_col::phone)));
    }
    return str("[") + items + str("]");
}

// A new system administrator needs a password, and a name with a domain
// part belongs to a domain: neither is made here.
bool may_add_system_administrator(const administrator_entry& entry)
{
    return entry.password && entry.name.field(1, '@').empty();
}

void replace_posted_administrators(const str& body) REQUIRES(ctrl_run_mutex)
{
    const json list(body);
    if (list.get_type() != json::type_array) return;
    std::vector<administrator_entry> entries;
    for (const json& item : list.get_array()) {
        administrator_entry entry{item.member_string(str("name")), std::nullopt, item.member_string(str("email")),
                                  item.member_string(str("phone"))};
        if (item.has_string(str("password"))) entry.password = item.member_string(str("password"));
        entries.push_back(std::move(entry));
    }
    replace_administrators(0, entries, may_add_system_administrator);
}

str certificate_list() REQUIRES(ctrl_run_mutex)
{
    str items;
    for (int row = certificates.first(); row != 0; row = certificates.next(row)) {
        if (!items.empty()) items += ",";
        items += str::sprintf("{\"id\":%d,\"subject\":%j,\"type\":%j,\"cert\":%j}", str::make_arg(row),
                              str::make_arg(certificates.get(row, certificates_col::subject)),
                              str::make_arg(certificates.get(row, certificates_col::type)), str::make_arg(str("certificate.cert")));
    }
    return str("[") + items + str("]");
}

bool import_posted_certificate(const str& body) REQUIRES(ctrl_run_mutex)
{
    const json object(body);
    return import_certificate(object.member_string(str("type")), object.member_string(str("public")),
                              object.member_string(str("private")));
}

}  // namespace

void rest_system_administrators(http_request& connection, const rest_call& call)
{
    // Who administers the installation is the super administrator's to
    // say, as on the Administrators page and in a restore.
    if (!authorize_super_admin(connection)) {
        rest_refuse(connection);
        return;
    }
    if (call.method == "GET") {
        rest_reply(connection, administrator_list());
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        // Nobody takes a name another signs in with, the master login's
        // included, which is tried first at every sign-in.
        const json list(call.body);
        if (list.get_type() == json::type_array)
            for (const json& item : list.get_array())
                if (const str refusal = administrator_name_refusal(0, item.member_string(str("name")));
                    !refusal.empty()) {
                    rest_refuse_value(connection, str("name"), refusal);
                    return;
                }
        replace_posted_administrators(call.body);
        rest_reply(connection, str("{}"));
        return;
    }
    rest_unsupported(connection, unsupported, true);
}

void rest_system_certs(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    const str& id_text = call.args[0];
    if (call.method == "GET" && id_text.empty()) {
        rest_reply(connection, certificate_list());
        return;
    }
    if (call.method == "GET") {
        const int row = id_text.to_int();
        if (row <= 0 || !certificates.exists(row)) {
            rest_unsupported(connection, unsupported, true);
            return;
        }
        // The public chain alone, as it was imported.
        connection.send_content(certificates.get(row, certificates_col::public_), str("application/x-x509-ca-cert"), str(), true);
        return;
    }
    if (call.method == "DELETE" && !id_text.empty()) {
        const int row = id_text.to_int();
        const str subject = row > 0 && certificates.exists(row) ? certificates.get(row, certificates_col::subject) : str();
        if (subject.empty()) {
            rest_unsupported(connection, unsupported, true);
            return;
        }
        certificate_store::remove(certificates.get(row, certificates_col::type), subject);
        certificates.remove(row);
        rest_reply(connection, str("\"ok\""));
        return;
    }
    if (call.method == "POST" && import_posted_certificate(call.body)) {
        rest_reply(connection, str("{}"));
        return;
    }
    rest_unsupported(connection, unsupported, true);
}
