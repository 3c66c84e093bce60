// The SOAP API's trunk writes and deletions.
#include "web/trunks/trunk_soap.h"

#include "web/trunks/trunk_save.h"
#include "db/schema.h"
#include "pbx/routing/co_lines.h"
#include "web/server/session.h"

namespace {

// The columns a request sets, in this order; first_word ones take the
// value's first word only (programs send addresses with trailing notes).
struct soap_column {
    const char* name;
    bool first_word;
};

const soap_column soap_columns[] = {
    {"type", false},          {"reg_pass", false},       {"dir", false},
    {"dis", false},           {"global", false},         {"reg_display", false},
    {"reg_account", true},    {"reg_registrar", true},   {"wrtc_dest_name", true},
    {"wrtc_dest_number", true}, {"reg_keep", true},      {"reg_user", true},
    {"icid", true},           {"require", false},        {"outbound_proxy", true},
    {"remote_party", false},  {"dial_extension", false}, {"prefix", false},
    {"trusted", false},       {"redirect", false},       {"rfcrtp", false},
    {"behind_nat", false},    {"rtcpxr", false},         {"analog", false},
    {"rtp_begin", false},     {"rtp_end", false},        {"sip_port", false},
    {"prack", false},         {"send_email", false},     {"use_uuid", false},
    {"ring180", false},       {"failover", false},       {"hru", false},
    {"hf", false},            {"ht", false},             {"hpai", false},
    {"hppi", false},          {"hrpi", false},           {"hpr", false},
    {"hcv", false},           {"bcp", false},            {"glob", false},
    {"request_timeout", false}, {"codecs", false},       {"codec_lock", false},
    {"pcap", false},          {"dtmf_mode", false},      {"expires", false},
    {"fraction", false},      {"minimum", false},        {"from_user", false},
    {"from_source", false},   {"tel", false},            {"dtmf", false},
    {"aadr", false},          {"interoffice", false},    {"dialplan", false},
    {"cid_update", false},    {"ignore_18x_sdp", false}, {"user_defined_hdr", false},
    {"hd", false},            {"cobusy", false},         {"codest", false},
    {"reg_realm", true},
};

str field_value(const std::map<str, str>& fields, const char* name)
{
    const auto found = fields.find(str(name));
    return found == fields.end() ? str() : found->second;
}

// The text up to the first blank or line end after any leading blanks.
str first_word(const str& value)
{
    const str trimmed = value.trim(whitespace_str);
    int end = 0;
    const unsigned char* bytes = trimmed.peek_bytes();
    while (end < trimmed.length() && bytes[end] != ' ' && bytes[end] != '\t' && bytes[end] != '\r' &&
           bytes[end] != '\n')
        end++;
    return trimmed.midstr(0, end);
}

}  // namespace

int soap_create_trunk(session& requester, std::map<str, str>& fields)
{
    auto& variables = requester.variables;
    variables.erase(str("dom_exists"));
    variables.erase(str("dom_name"));
    const str name = field_value(fields, "name").trim(whitespace_str);
    if (!is_trunk_name(name)) {
        variables[str("dom_name")] = str("true");
        variables[str("name")] = name;
        return 0;
    }
    const str trunk_text = field_value(fields, "trunk");
    const str domain_text = requester.variable("domain");
    const int domain = domain_text.to_int();
    const int same_name = trunk_named(domain_text, name);
    if (same_name > 0 && (trunk_text.empty() || same_name != trunk_text.to_int())) {
        variables[str("dom_exists")] = str("true");
        variables[str("name")] = name;
        return 0;
    }
    int id = 0;
    if (trunk_text.empty()) {
        // A trunk outside every domain would be on no page and in no plan.
        if (domain <= 0 || !domains.exists(domain)) return 0;
        id = trunks.add(false);
        create_default_dial_plan(domain, id);
        fields[str("trunk")] = str(id, 1);
        trunks.set(id, trunks_col::uuid, new_trunk_uuid(), false);
    } else {
        id = trunk_text.to_int();
        // An update reaches only a trunk of the request's domain: writing
        // the domain column would otherwise move another tenant's trunk.
        if (id <= 0 || !trunk_in_domain(id, domain)) return 0;
    }
    trunks.set(id, trunks_col::name, name, false);
    trunks.set(id, trunks_col::domain, domain_text, false);
    for (const soap_column& column : soap_columns) {
        const str value = field_value(fields, column.name);
        trunks.set(id, str(column.name), column.first_word ? first_word(value) : value, false);
    }
    if (!trunks.write_row(id, true)) return 0;
    variables.erase(str("name"));
    return id;
}

bool delete_trunk(session& requester, int trunk)
{
    account_requester lines = requester.requester();
    sync_colines(trunk, str(), str(), lines);
    dial_plan_entry.remove_where(dial_plan_entry_col::trunk, str(trunk, 1));
    trunks.remove(trunk);
    return true;
}
