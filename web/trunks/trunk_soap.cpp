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
    // The request's field bears the column's name.
    trunks_col column;
    bool first_word;
};

const soap_column soap_columns[] = {
    {trunks_col::type, false},
    {trunks_col::reg_pass, false},
    {trunks_col::dir, false},
    {trunks_col::dis, false},
    {trunks_col::global, false},
    {trunks_col::reg_display, false},
    {trunks_col::reg_account, true},
    {trunks_col::reg_registrar, true},
    {trunks_col::wrtc_dest_name, true},
    {trunks_col::wrtc_dest_number, true},
    {trunks_col::reg_keep, true},
    {trunks_col::reg_user, true},
    {trunks_col::icid, true},
    {trunks_col::require, false},
    {trunks_col::outbound_proxy, true},
    {trunks_col::remote_party, false},
    {trunks_col::dial_extension, false},
    {trunks_col::prefix, false},
    {trunks_col::trusted, false},
    {trunks_col::redirect, false},
    {trunks_col::rfcrtp, false},
    {trunks_col::behind_nat, false},
    {trunks_col::rtcpxr, false},
    {trunks_col::analog, false},
    {trunks_col::rtp_begin, false},
    {trunks_col::rtp_end, false},
    {trunks_col::sip_port, false},
    {trunks_col::prack, false},
    {trunks_col::send_email, false},
    {trunks_col::use_uuid, false},
    {trunks_col::ring180, false},
    {trunks_col::failover, false},
    {trunks_col::hru, false},
    {trunks_col::hf, false},
    {trunks_col::ht, false},
    {trunks_col::hpai, false},
    {trunks_col::hppi, false},
    {trunks_col::hrpi, false},
    {trunks_col::hpr, false},
    {trunks_col::hcv, false},
    {trunks_col::bcp, false},
    {trunks_col::glob, false},
    {trunks_col::request_timeout, false},
    {trunks_col::codecs, false},
    {trunks_col::codec_lock, false},
    {trunks_col::pcap, false},
    {trunks_col::dtmf_mode, false},
    {trunks_col::expires, false},
    {trunks_col::fraction, false},
    {trunks_col::minimum, false},
    {trunks_col::from_user, false},
    {trunks_col::from_source, false},
    {trunks_col::tel, false},
    {trunks_col::dtmf, false},
    {trunks_col::aadr, false},
    {trunks_col::interoffice, false},
    {trunks_col::dialplan, false},
    {trunks_col::cid_update, false},
    {trunks_col::ignore_18x_sdp, false},
    {trunks_col::user_defined_hdr, false},
    {trunks_col::hd, false},
    {trunks_col::cobusy, false},
    {trunks_col::codest, false},
    {trunks_col::reg_realm, true},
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
    for (const soap_column& column : soap_columns) {
        const str value = field_value(fields, trunks.name_of(column.column));
        if (trunk_address_refused(requester, trunk_text.to_int(), column.column,
                                  column.first_word ? first_word(value) : value))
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
        const str value = field_value(fields, trunks.name_of(column.column));
        trunks.set(id, column.column, column.first_word ? first_word(value) : value, false);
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
