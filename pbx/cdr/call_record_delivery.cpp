// The finished call's record and its HTTP destinations; see
// call_record_delivery.h.
#include "pbx/cdr/call_record_delivery.h"

#include <vector>

#include "clients/http_client.h"
#include "clients/http_text.h"
#include "core/json/json.h"
#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "pbx/accounts/domain_reader.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/cdr/mongodb_records.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "server/installation_id.h"

namespace {

// One member of a record object: its key, the column it comes from, and
// whether the column holds an account id to be shown by its name.
template <class C>
struct member {
    const char* key;
    C column;
    bool account = false;
};

const member<cdre_col> extension_leg_members[] = {
    {"callid", cdre_col::i}, {"from", cdre_col::f},     {"to", cdre_col::t},        {"direction", cdre_col::o}, {"extension", cdre_col::u, true},
    {"redirect", cdre_col::r}, {"idle", cdre_col::idle}, {"start", cdre_col::s},    {"connect", cdre_col::c},   {"end", cdre_col::e},
    {"ipadr", cdre_col::p},  {"quality", cdre_col::vq}, {"type", cdre_col::ct},     {"cmc", cdre_col::cmc},     {"codec", cdre_col::xc},
};
const member<cdrt_col> trunk_leg_members[] = {
    {"direction", cdrt_col::o}, {"from", cdrt_col::f}, {"to", cdrt_col::t},     {"remoteparty", cdrt_col::r}, {"localparty", cdrt_col::l}, {"trunk", cdrt_col::i},
    {"cost", cdrt_col::u},      {"start", cdrt_col::s}, {"connect", cdrt_col::c}, {"end", cdrt_col::e},        {"ipadr", cdrt_col::p},      {"quality", cdrt_col::vq},
    {"cmc", cdrt_col::cmc},     {"extension", cdrt_col::x}, {"codec", cdrt_col::tc}, {"mos", cdrt_col::mos},
};
const member<cdri_col> state_members[] = {
    {"type", cdri_col::y},         {"from", cdri_col::f},          {"to", cdri_col::t},           {"language", cdri_col::l},
    {"start", cdri_col::s},        {"durationivr", cdri_col::di},  {"durationring", cdri_col::dr}, {"durationtalk", cdri_col::dt},
    {"durationhold", cdri_col::dh}, {"durationidle", cdri_col::dl}, {"reason", cdri_col::r},        {"account", cdri_col::u, true},
    {"extension", cdri_col::e, true},
};
const member<recs_col> recording_members[] = {
    {"time", recs_col::t}, {"file", recs_col::f}, {"account", recs_col::a, true}, {"extension", recs_col::e, true},
};

template <class C, std::size_t count>
str object_of(const typed_table<C>& rows, int row, const member<C> (&members)[count]) REQUIRES(ctrl_run_mutex)
{
    str text("{");
    for (std::size_t i = 0; i < count; i++) {
        str value = rows.get(row, members[i].column);
        if (members[i].account) value = value.to_int() > 0 ? account_name(value.to_int()) : str();
        if (i > 0) text += ",";
        text += str::sprintf("%j:%j", str::make_arg(str(members[i].key)), str::make_arg(value));
    }
    return text + "}";
}

template <class C, std::size_t count>
str array_of(const typed_table<C>& rows, C call_id_column, const str& call_id, const member<C> (&members)[count])
    REQUIRES(ctrl_run_mutex)
{
    str text("[");
    bool first = true;
    if (!call_id.empty())
        for (int row : rows.select(call_id_column, call_id)) {
            if (!first) text += ",";
            first = false;
            text += object_of(rows, row, members);
        }
    return text + "]";
}

void log_with_domain(int category, int level, int domain, const str& text, const str& attached)
{
    log_add_with_domain(category, level, domain, text, attached);
}

str basic_authorization(const str& user, const str& password)
{
    if (user.empty()) return str();
    return str::sprintf("Authorization: Basic %s\r\n", str::make_arg(base64_encode(user + ":" + password, 2147483647)));
}

void upload_recording_done(const str& context, const str&, const str&, int status, const str&, const http_headers&)
{
    if (log_enabled(log_category::WEBCLIENT, 7))
        log_add_message(log_category::WEBCLIENT, 7, 0,
                        str::sprintf("Uploading recording %s returned %d", str::make_arg(context),
                                     str::make_arg(status)),
                        str());
}

// A recording the receiver asked for is sent only when it is one of the
// call's own and goes back to where the record went: an answer must not be
// able to fetch any file of the system, or send the credentials elsewhere.
bool upload_allowed(const json& asked_by, const str& file, const str& scheme, const str& address)
{
    if (scheme != asked_by.member_string(str("scheme"))) return false;
    if (!get_host_part(address).to_lower().equals(get_host_part(asked_by.member_string(str("address"))).to_lower()))
        return false;
    for (const json& recording : asked_by.member_array(str("files")).get_array())
        if (!file.empty() && recording.get_string() == file) return true;
    return false;
}

void upload_recording(const str& context_text, const str&, const str&, int status, const str& body,
                      const http_headers&) REQUIRES(ctrl_run_mutex)
{
    if (status < 200 || status > 299) return;
    const json context(context_text);
    const json answer(body);
    const str user = context.member_string(str("username"));
    const str headers = str("Content-Type: audio/wav\r\n") + basic_authorization(user, context.member_string(str("password")));
    for (const json& wanted : answer.member_array(str("upload")).get_array()) {
        const str file = wanted.member_string(str("file"));
        str scheme;
        str address;
        str path;
        split_url(wanted.member_string(str("url")), scheme, address, path);
        if (!upload_allowed(context, file, scheme, address)) {
            if (log_enabled(log_category::WEBCLIENT, 4))
                log_add_message(log_category::WEBCLIENT, 4, 0,
                                str::sprintf("Not uploading %s: not a recording of the call for that receiver",
                                             str::make_arg(file)),
                                str());
            continue;
        }
        send_web_upload(0, file, scheme, address, path, str("POST"), headers, upload_recording_done, file);
    }
}

void webcdr_post(int domain, int cdr_row, const str& scheme_name, const str& address, const str& user,
                 const str& password) REQUIRES(ctrl_run_mutex)
{
    const str record = finished_call_json(cdr_row);
    const str url = str(scheme_name == "webcdrs" ? "https://" : "http://") + address;
    str scheme;
    str host;
    str path;
    split_url(url, scheme, host, path);
    str files("[");
    const str call_id = cdr.get(cdr_row, cdr_col::i);
    if (!call_id.empty())
        for (int recording : recs.select(recs_col::c, call_id)) {
            if (files.length() > 1) files += ",";
            files += str::sprintf("%j", str::make_arg(recs.get(recording, recs_col::f)));
        }
    files += "]";
    const str context =
        str::sprintf("{\"username\":%j,\"password\":%j,\"cobj\":%d,\"scheme\":%j,\"address\":%j,\"files\":%s}",
                     str::make_arg(user), str::make_arg(password), str::make_arg(cdr_row), str::make_arg(scheme),
                     str::make_arg(host), str::make_arg(files));
    log_with_domain(log_category::SOAP, 9, domain, str::sprintf("SOAP: Store CDR in %s", str::make_arg(url)), record);
    send_web_request(domain, context, scheme, host, path, str("POST"), record,
                     str("Content-Type: application/json\r\n") + basic_authorization(user, password),
                     upload_recording);
}

// Calls post with the scheme (lower case) and the address of every entry of
// the list, in order.
template <typename action>
void each_destination(const str& list, action post) REQUIRES(ctrl_run_mutex)
{
    for (const str& entry : split_list(list.trim(str(" \t\r\n")), ' ')) {
        if (entry.empty()) continue;
        const int colon = entry.find(str_view(":"));
        const str scheme = (colon < 0 ? entry : entry.leftstr(colon)).to_lower();
        const str address = colon < 0 ? str() : entry.midstr(colon + 1).trim_left('/');
        post(scheme, address);
    }
}

bool web_scheme(const str& scheme)
{
    return scheme == "webcdr" || scheme == "webcdrs";
}

}  // namespace

str finished_call_json(int cdr_row)
{
    const str call_id = cdr.get(cdr_row, cdr_col::i);
    const int domain = cdr.get(cdr_row, cdr_col::d).to_int();
    str text = str::sprintf("{\"system\":%j,\"domain\":%j,\"callid\":%j,\"from\":%j,\"to\":%j,\"start\":%j,"
                            "\"connect\":%j,\"end\":%j",
                            str::make_arg(md5_hex(installation_identifier())),
                            str::make_arg(domain > 0 ? domain_name(domain) : str()), str::make_arg(call_id),
                            str::make_arg(cdr.get(cdr_row, cdr_col::f)), str::make_arg(cdr.get(cdr_row, cdr_col::t)),
                            str::make_arg(cdr.get(cdr_row, cdr_col::t0)), str::make_arg(cdr.get(cdr_row, cdr_col::t1)),
                            str::make_arg(cdr.get(cdr_row, cdr_col::t2)));
    text += str(",\"recordings\":") + array_of(recs, recs_col::c, call_id, recording_members);
    text += str(",\"trunklegs\":") + array_of(cdrt, cdrt_col::cid, call_id, trunk_leg_members);
    text += str(",\"extensionlegs\":") + array_of(cdre, cdre_col::cid, call_id, extension_leg_members);
    text += str(",\"states\":") + array_of(cdri, cdri_col::cid, call_id, state_members);
    return text + "}";
}

void deliver_domain_cdr(int domain, int cdr_row)
{
    // The installation's destinations are the system administrators': a
    // domain the super administrator hid sends its records only to its own.
    const str installation =
        system_settings_reader().reaches_domain(domain) ? registry_value(setting::soap_cdr_adr) : str();
    each_destination(installation, [&](const str& scheme, const str& address)
                                                                 REQUIRES(ctrl_run_mutex) {
        if (web_scheme(scheme))
            webcdr_post(domain, cdr_row, scheme, address, registry_value(setting::soap_cdr_username),
                        registry_value(setting::soap_cdr_password));
        else if (scheme == "mongodb")
            mongodb_destination(domain, cdr_row, address);
    });
    if (domain <= 0) return;
    // A domain's list names no database server: that is the installation's
    // choice alone.
    each_destination(domains.get(domain, domains_col::cdr_adr), [&](const str& scheme, const str& address)
                                                               REQUIRES(ctrl_run_mutex) {
        if (web_scheme(scheme))
            webcdr_post(domain, cdr_row, scheme, address, domains.get(domain, domains_col::cdr_user),
                        domains.get(domain, domains_col::cdr_pass));
    });
}
