// Hold-music sources by scope.
#include "web/rest/hold_music_resources.h"

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "pbx/accounts/audio_file_owners.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/hold_music_file.h"
#include "runtime/settings/settings.h"
#include "web/forms/list_actions.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// A source of a domain the super administrator hid is, for another system
// administrator, not there.
bool in_scope(int row, int domain, const domain_reader& reader) REQUIRES(ctrl_run_mutex)
{
    return reader.reaches_row(table_access::whole(mohs), row) &&
           (domain == 0 || mohs.get(row, mohs_col::domain).to_int() == domain);
}

str source_list(int domain, const domain_reader& reader) REQUIRES(ctrl_run_mutex)
{
    str items;
    for (int row : mohs.select()) {
        if (!in_scope(row, domain, reader)) continue;
        if (!items.empty()) items += ",";
        auto column = [row](mohs_col name) REQUIRES(ctrl_run_mutex) { return str::make_arg(mohs.get(row, name)); };
        items += str::sprintf("\"%d\":{\"name\":%j,\"file\":%j,\"type\":%j,\"domain\":%j}", str::make_arg(row),
                              column(mohs_col::name), column(mohs_col::file), column(mohs_col::type),
                              column(mohs_col::domain));
    }
    const int maxsize = ctrl_read_registry(setting::max_tcp_length).to_int();
    if (items.empty()) return str::sprintf("{\"maxsize\":%d}", str::make_arg(maxsize));
    return str::sprintf("{\"maxsize\":%d,%s}", str::make_arg(maxsize), str::make_arg(items));
}

// A source's file is a bare name in the hold-music folder: a name that
// climbs or points elsewhere would let a later deletion remove any file.
bool bare_file_name(const str& name)
{
    return !name.contains('/') && !name.contains('\\') && name.find(str_view("..")) < 0;
}

// Why the body may not be stored for source row (0 for a new one), in
// words; empty when it may. A file is the source's own or the
// installation's shared one (a source of no domain names it), and a source
// is given only to a domain that is there and in reach.
str body_refusal(int row, int domain, const json& object, bool super_admin, const domain_reader& reader,
                 rest_unchanged& why) REQUIRES(ctrl_run_mutex)
{
    if (object.has_string(str("file"))) {
        const str& value = object.member_string(str("file"));
        if (!value.empty() && !bare_file_name(value)) {
            why = rest_unchanged::bad_value;
            return str("file: the name of a file in the hold music folder, without a path; nothing was stored");
        }
        // The domain the row is, or is to be, placed in.
        int placed = domain;
        if (domain == 0 && object.has_string(str("domain")))
            placed = object.member_string(str("domain")).to_int();
        else if (domain == 0 && row > 0)
            placed = mohs.get(row, mohs_col::domain).to_int();
        if (!value.empty())
            if (const char* refusal = hold_music_file_refusal(row, placed, value, super_admin)) {
                why = rest_unchanged::refused;
                return str("file: ") + str(refusal);
            }
    }
    if (domain == 0 && object.has_string(str("domain"))) {
        const str& owner = object.member_string(str("domain"));
        if (!owner.empty() &&
            !(owner.is_number() && domains.exists(owner.to_int()) && reader.reaches_domain(owner.to_int()))) {
            why = rest_unchanged::no_such;
            return str("domain: names no domain; nothing was stored");
        }
    }
    return str();
}

// The body's columns, judged by body_refusal first.
void set_source(int row, int domain, const json& object) REQUIRES(ctrl_run_mutex)
{
    for (const mohs_col column : {mohs_col::name, mohs_col::file, mohs_col::type}) {
        const str name(mohs.name_of(column));
        if (object.has_string(name)) mohs.set(row, column, object.member_string(name), false);
    }
    if (domain == 0 && object.has_string(str("domain")))
        mohs.set(row, mohs_col::domain, object.member_string(str("domain")), false);
    // A failed write turns the reply into a refusal (rest_reply).
    static_cast<void>(mohs.write_row(row, true));
}

void rest_moh(http_request& connection, int domain, const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    const domain_reader reader = rest_reader(connection);
    int id = call.args[0].is_number() ? call.args[0].to_int() : 0;
    if (call.method == "GET") {
        rest_reply(connection, source_list(domain, reader));
        return;
    }
    if (call.method == "DELETE") {
        if (id <= 0 || !in_scope(id, domain, reader)) {
            rest_reply(connection, str("0"));
            return;
        }
        delete_moh_source(id);
        rest_reply(connection, str(id, 1));
        return;
    }
    if (call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    // A change of a source that is not there (or out of reach) stores
    // nothing, and says so.
    if (call.method == "PUT" && (id <= 0 || !in_scope(id, domain, reader))) {
        rest_changed_nothing(connection, rest_unchanged::no_such, str("no such hold music source; nothing was stored"));
        return;
    }
    const json object(call.body);
    rest_unchanged why = rest_unchanged::refused;
    if (const str refusal = body_refusal(call.method == "PUT" ? id : 0, domain, object,
                                         rest_caller_is_super(connection), reader, why);
        !refusal.empty()) {
        rest_changed_nothing(connection, why, refusal);
        return;
    }
    if (call.method == "POST") {
        id = mohs.add(domain == 0);
        if (domain != 0) mohs.set(id, mohs_col::domain, str(domain, 1), true);
    }
    if (id > 0 && in_scope(id, domain, reader)) set_source(id, domain, object);
    rest_reply(connection, str(id, 1));
}

}  // namespace

void rest_system_moh(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    rest_moh(connection, 0, call);
}

void rest_domain_moh(http_request& connection, const rest_call& call)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return;
    }
    rest_moh(connection, call.domain, call);
}
