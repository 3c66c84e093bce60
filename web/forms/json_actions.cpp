// The JSON actions' dispatch, the dictionary actions and the list actions.
#include "web/forms/json_actions.h"

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/sync/mutex.h"
#include "web/forms/history_pages.h"
#include "web/forms/domain_scope.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/dictionary_sync.h"
#include "web/server/session.h"
#include "web/server/system_admin_faces.h"

namespace {

using handler = void (*)(http_request&, const json&, int&, str&, str&);

using list_handler = void (*)(http_request&, bool, const json&, int&, str&, str&);

// A list action as a handler: the page of rows, or with counting their number.
template <list_handler list, bool counting>
void list_action(http_request& connection, const json& request, int& status, str& reason, str& reply)
    REQUIRES(ctrl_run_mutex)
{
    list(connection, counting, request, status, reason, reply);
}

struct action_entry {
    const char* word;
    handler run;
};

// Tested in this order, word for word, case counting.
const action_entry actions[] = {
    {"dict-load", json_dict_load},
    {"dict-save", json_dict_save},
    {"count-recordings", list_action<json_recordings, true>},
    {"load-recordings", list_action<json_recordings, false>},
    {"count-cdr-summary", list_action<json_cdr_summary, true>},
    {"load-cdr-summary", list_action<json_cdr_summary, false>},
    {"load-trunks", json_load_trunks},
    {"list-trunks", json_list_trunks},
    {"load-domains", json_load_domains},
    {"load-mohs", json_load_mohs},
};

void refuse(int& status, str& reason)
{
    status = 403;
    reason = str("Forbidden");
}

// The file and entry a dictionary request names: "file#entry" in "id", or
// the entry alone in "id" with its file in "page".
void dictionary_entry(const json& request, str& file, str& entry)
{
    const str& id = request.member_string(str("id"));
    file = id.field(0, '#');
    entry = id.field(1, '#');
    if (entry.empty()) {
        entry = file;
        file = request.member_string(str("page"));
    }
}

// The session a dictionary action runs for, with the entry the request
// names; null, the answer refused, unless it is an administrator's.
const session* dictionary_request(http_request& connection, const json& request, int& status, str& reason,
                                  str& file, str& entry) REQUIRES(ctrl_run_mutex)
{
    const session& web_session = get_session(connection.session_id);
    if (!session::is_admin(web_session.type)) {
        refuse(status, reason);
        return nullptr;
    }
    dictionary_entry(request, file, entry);
    return &web_session;
}

}  // namespace

std::vector<const char*> json_action_words()
{
    std::vector<const char*> words;
    for (const action_entry& entry : actions) words.push_back(entry.word);
    return words;
}

void handle_json_action(http_request& connection, int, const str& body, int& status, str& reason, str& reply)
{
    ctrl_run_mutex.must_own();
    const json request(body);
    if (request.get_type() == json::type_object) {
        const str& word = request.member_string(str("action"));
        for (const action_entry& entry : actions) {
            if (word == entry.word) {
                // An action nobody listed for the other system
                // administrators is the super administrator's.
                if (get_session(connection.session_id).type == session::system_admin &&
                    !system_admin_face_listed(face_kind::json_action, word)) {
                    refuse(status, reason);
                    reply.clear();
                    return;
                }
                entry.run(connection, request, status, reason, reply);
                return;
            }
        }
    }
    status = 404;
    reason = str("Not Found");
    reply.clear();
}

void json_dict_load(http_request& connection, const json& request, int& status, str& reason, str& reply)
{
    str file, entry;
    const session* web_session = dictionary_request(connection, request, status, reason, file, entry);
    if (!web_session) return;
    const str original = translate(file, entry, str("en"));
    const str translation = translate(file, entry, web_session->variable("lang"));
    reply = str::sprintf("{\"original\":%j,\"translation\":%j}", str::make_arg(original), str::make_arg(translation));
}

void json_dict_save(http_request& connection, const json& request, int& status, str& reason, str&)
{
    str file, entry;
    const session* web_session = dictionary_request(connection, request, status, reason, file, entry);
    if (!web_session) return;
    if (!may_change_dictionary(web_session->role())) {
        refuse(status, reason);
        return;
    }
    submit_translation(file, entry, web_session->variable("lang"), request.member_string(str("text")), true);
}

void json_load_domains(http_request& connection, const json&, int&, str&, str& reply)
{
    const session& web_session = get_session(connection.session_id);
    if (!session::is_admin(web_session.type)) return;
    str items;
    for (int id : domain_reader(web_session.role()).domains()) {
        if (!items.empty()) items += str(",\n");
        items += str::sprintf("\"%d\":{\"name\":%j}", str::make_arg(id), str::make_arg(domains.get(id, domains_col::name)));
    }
    reply = str("{") + items + str("}");
}

void json_list_trunks(http_request& connection, const json&, int&, str&, str& reply)
{
    const session& web_session = get_session(connection.session_id);
    const bool admin = session::is_admin(web_session.type);
    const int scope = admin ? 0 : connection.domain;
    // The choice of a trunk is the administrators' (dial plans, routes).
    if (!session_administers_domain(web_session, scope)) return;
    const domain_reader reader(web_session.role());
    reply = str("{\"lo\":{\"name\":\"Loopback\"}");
    for (int id = trunks.first(); id != 0; id = trunks.next(id)) {
        if (!reader.reaches_domain(trunks.get(id, trunks_col::domain).to_int())) continue;
        if (trunks.get(id, trunks_col::global) == "true" || scope == 0 || trunks.get(id, trunks_col::domain).to_int() == scope) {
            reply += str::sprintf(",\"%d\":{\"name\":%j}", str::make_arg(id), str::make_arg(trunks.get(id, trunks_col::name)));
        }
    }
    reply += str("}");
}

void json_load_trunks(http_request& connection, const json&, int&, str&, str& reply)
{
    // Every trunk of the domain with its account, proxy and registrar: the
    // domain's administration, which none of its users sees.
    if (!session_administers_domain(get_session(connection.session_id), connection.domain)) return;
    const str domain_text(connection.domain, 1);
    str items;
    for (int id = trunks.first_where(trunks_col::domain, domain_text); id != 0; id = trunks.next_where(id, trunks_col::domain)) {
        if (!items.empty()) items += str(",");
        // The formatter keeps pointers to its texts: every value lives here
        // until the item is made.
        str values[11];
        const trunks_col columns[] = {trunks_col::name,        trunks_col::type,           trunks_col::dis,
                                      trunks_col::reg_account, trunks_col::outbound_proxy, trunks_col::reg_registrar,
                                      trunks_col::dir,         trunks_col::remote_party,   trunks_col::global,
                                      trunks_col::status,      trunks_col::minor_};
        for (int i = 0; i < 11; i++) values[i] = trunks.get(id, columns[i]);
        items += str::sprintf("{\"id\":%d,\"name\":%j,\"type\":%j,\"disabled\":%j,\"account\":%j,\"proxy\":%j,"
                              "\"registrar\":%j,\"direction\":%j,\"ani\":%j,\"global\":%j,\"status1\":%j,"
                              "\"status2\":%j}",
                              str::make_arg(id), str::make_arg(values[0]), str::make_arg(values[1]),
                              str::make_arg(values[2]), str::make_arg(values[3]), str::make_arg(values[4]),
                              str::make_arg(values[5]), str::make_arg(values[6]), str::make_arg(values[7]),
                              str::make_arg(values[8]), str::make_arg(values[9]), str::make_arg(values[10]));
    }
    reply = str("[") + items + str("]");
}

void json_load_mohs(http_request& connection, const json& request, int&, str&, str& reply)
{
    const session& web_session = get_session(connection.session_id);
    const int scope = request.member_bool(str("domain")) ? connection.domain : 0;
    // The sources and their files are the administrators' to choose from.
    if (!session_administers_domain(web_session, scope)) return;
    const domain_reader reader(web_session.role());
    str items;
    for (int id = mohs.first(); id != 0; id = mohs.next(id)) {
        const int domain = mohs.get(id, mohs_col::domain).to_int();
        if ((scope != 0 && domain != scope) || !reader.reaches_domain(domain)) continue;
        if (!items.empty()) items += str(",\n");
        items += str::sprintf("\"%d\":{\"domain\":%d,\"name\":%j,\"type\":%j,\"file\":%j}", str::make_arg(id),
                              str::make_arg(domain), str::make_arg(mohs.get(id, mohs_col::name)),
                              str::make_arg(mohs.get(id, mohs_col::type)), str::make_arg(mohs.get(id, mohs_col::file)));
    }
    reply = str("{") + items + str("}");
}
