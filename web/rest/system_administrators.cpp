// System administrators and certificates.
#include "web/rest/system_administrators.h"

#include <set>

#include "core/json/json.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "db/schema.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

const char* const unsupported = "domain admins";

str administrator_list() REQUIRES(ctrl_run_mutex)
{
    str items;
    for (int row : admins.select(str("domain"), str())) {
        if (!items.empty()) items += ",";
        items += str::sprintf("{\"name\":%j, \"email\":%j, \"phone\":%j}", str::make_arg(admins.get(row, str("name"))),
                              str::make_arg(admins.get(row, str("email"))),
                              str::make_arg(admins.get(row, str("phone"))));
    }
    return str("[") + items + str("]");
}

void replace_administrators(const str& body) REQUIRES(ctrl_run_mutex)
{
    const json list(body);
    if (list.get_type() != json::type_array) return;
    std::set<int> unnamed = admins.select(str("domain"), str());
    for (const json& item : list.get_array()) {
        const str name = item.member_string(str("name"));
        const bool has_password = item.has_string(str("password"));
        int row = name.empty() ? 0 : admins.find(str("name"), name, str("domain"), str());
        // A name with a domain part is a domain's administrator: not made here.
        if (row == 0 && has_password && !name.empty() && name.field(1, '@').empty()) {
            row = admins.add(false);
            if (row == 0) continue;
            admins.set(row, str("name"), name, false);
        }
        if (row == 0) continue;
        admins.set(row, str("email"), item.member_string(str("email")), false);
        admins.set(row, str("phone"), item.member_string(str("phone")), false);
        if (has_password) admins.set(row, str("password"), item.member_string(str("password")), false);
        admins.write_row(row, true);
        unnamed.erase(row);
    }
    for (int row : unnamed) admins.remove(row);
}

str certificate_list() REQUIRES(ctrl_run_mutex)
{
    str items;
    for (int row = certificates.first(); row != 0; row = certificates.next(row)) {
        if (!items.empty()) items += ",";
        items += str::sprintf("{\"id\":%d,\"subject\":%j,\"type\":%j,\"cert\":%j}", str::make_arg(row),
                              str::make_arg(certificates.get(row, str("subject"))),
                              str::make_arg(certificates.get(row, str("type"))), str::make_arg(str("certificate.cert")));
    }
    return str("[") + items + str("]");
}

bool import_certificate(const str& body) REQUIRES(ctrl_run_mutex)
{
    const json object(body);
    const str type = object.member_string(str("type"));
    const str key = object.member_string(str("private"));
    const str chain = object.member_string(str("public"));
    certificate parsed;
    if (!parsed.read_pem(str("default"), chain, key)) return false;
    const std::list<str> names = get_certificate_names(parsed.get_subject(), parsed.get_extensions());
    if (names.empty()) return false;
    const str& subject = names.front();
    int row = certificates.find(str("subject"), subject, str("type"), type);
    if (row == 0) {
        row = certificates.add(false);
        if (row == 0) return false;
        certificates.set(row, str("subject"), subject, false);
    }
    certificates.set(row, str("private"), key, false);
    certificates.set(row, str("public"), chain, false);
    certificates.set(row, str("type"), type, false);
    if (!certificates.write_row(row, true)) return false;
    certificate_store::import(type, subject, chain, key);
    return true;
}

}  // namespace

void rest_system_administrators(http_request& connection, const rest_call& call)
{
    if (!authorize_system_admin(connection)) {
        rest_refuse(connection);
        return;
    }
    if (call.method == "GET") {
        rest_reply(connection, administrator_list());
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        replace_administrators(call.body);
        rest_reply(connection, str("{}"));
        return;
    }
    rest_unsupported(connection, unsupported, true);
}

void rest_system_certs(http_request& connection, const rest_call& call)
{
    if (!authorize_system_admin(connection)) {
        rest_refuse(connection);
        return;
    }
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
        connection.send_content(certificates.get(row, str("public")), str("application/x-x509-ca-cert"), str(), true);
        return;
    }
    if (call.method == "DELETE" && !id_text.empty()) {
        const int row = id_text.to_int();
        const str subject = row > 0 && certificates.exists(row) ? certificates.get(row, str("subject")) : str();
        if (subject.empty()) {
            rest_unsupported(connection, unsupported, true);
            return;
        }
        certificate_store::remove(certificates.get(row, str("type")), subject);
        certificates.remove(row);
        rest_reply(connection, str("\"ok\""));
        return;
    }
    if (call.method == "POST" && import_certificate(call.body)) {
        rest_reply(connection, str("{}"));
        return;
    }
    rest_unsupported(connection, unsupported, true);
}
