// The trunk text export and import.
#include "web/trunks/trunk_text.h"

#include <map>

#include "web/trunks/trunk_save.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/routing/co_lines.h"
#include "web/server/session.h"

namespace {

struct text_key {
    const char* exported;
    // What the import compares a line's key with, after folding it to
    // lower case. Name and behind-NAT flag are read under other keys than
    // they are written, so that an export pasted back keeps the target's.
    const char* imported;
    trunks_col column;
};

const text_key text_keys[] = {
    {"Name", "tname", trunks_col::name},
    {"Type", "type", trunks_col::type},
    {"RegPass", "regpass", trunks_col::reg_pass},
    {"Direction", "direction", trunks_col::dir},
    {"Disabled", "disabled", trunks_col::dis},
    {"Global", "global", trunks_col::global},
    {"Display", "display", trunks_col::reg_display},
    {"RegAccount", "regaccount", trunks_col::reg_account},
    {"RegRegistrar", "regregistrar", trunks_col::reg_registrar},
    {"WrtcDestName", "wrtcdestname", trunks_col::wrtc_dest_name},
    {"WrtcDestNumber", "wrtcdestnumber", trunks_col::wrtc_dest_number},
    {"RegKeep", "regkeep", trunks_col::reg_keep},
    {"RegUser", "reguser", trunks_col::reg_user},
    {"RegRealm", "regrealm", trunks_col::reg_realm},
    {"Icid", "icid", trunks_col::icid},
    {"Require", "require", trunks_col::require},
    {"OutboundProxy", "outboundproxy", trunks_col::outbound_proxy},
    {"Ani", "ani", trunks_col::remote_party},
    {"DialExtension", "dialextension", trunks_col::dial_extension},
    {"Prefix", "prefix", trunks_col::prefix},
    {"Trusted", "trusted", trunks_col::trusted},
    {"AcceptRedirect", "acceptredirect", trunks_col::redirect},
    {"RfcRtp", "rfcrtp", trunks_col::rfcrtp},
    {"BehindNat", "behind_nat", trunks_col::behind_nat},
    {"RtcpXr", "rtcpxr", trunks_col::rtcpxr},
    {"Analog", "analog", trunks_col::analog},
    {"RtpBegin", "rtpbegin", trunks_col::rtp_begin},
    {"RtpEnd", "rtpend", trunks_col::rtp_end},
    {"SipPort", "sipport", trunks_col::sip_port},
    {"Prack", "prack", trunks_col::prack},
    {"SendEmail", "sendemail", trunks_col::send_email},
    {"UseUuid", "useuuid", trunks_col::use_uuid},
    {"Ring180", "ring180", trunks_col::ring180},
    {"Failover", "failover", trunks_col::failover},
    {"HeaderRequestUri", "headerrequesturi", trunks_col::hru},
    {"HeaderFrom", "headerfrom", trunks_col::hf},
    {"HeaderTo", "headerto", trunks_col::ht},
    {"HeaderPai", "headerpai", trunks_col::hpai},
    {"HeaderPpi", "headerppi", trunks_col::hppi},
    {"HeaderRpi", "headerrpi", trunks_col::hrpi},
    {"HeaderPrivacy", "headerprivacy", trunks_col::hpr},
    {"HeaderRpiCharging", "headerrpicharging", trunks_col::hcv},
    {"BlockCidPrefix", "blockcidprefix", trunks_col::bcp},
    {"Glob", "glob", trunks_col::glob},
    {"RequestTimeout", "requesttimeout", trunks_col::request_timeout},
    {"Codecs", "codecs", trunks_col::codecs},
    {"CodecLock", "codeclock", trunks_col::codec_lock},
    {"Pcap", "pcap", trunks_col::pcap},
    {"DtmfMode", "dtmfmode", trunks_col::dtmf_mode},
    {"Expires", "expires", trunks_col::expires},
    {"Fraction", "fraction", trunks_col::fraction},
    {"Minimum", "minimum", trunks_col::minimum},
    {"FromUser", "fromuser", trunks_col::from_user},
    {"FromSource", "fromsource", trunks_col::from_source},
    {"Tel", "tel", trunks_col::tel},
    {"TranscodeDtmf", "transcodedtmf", trunks_col::dtmf},
    {"AssociatedAddresses", "associatedaddresses", trunks_col::aadr},
    {"InterOffice", "interoffice", trunks_col::interoffice},
    {"DialPlan", "dialplan", trunks_col::dialplan},
    {"UseEpid", "useepid", trunks_col::use_epid},
    {"CidUpdate", "cidupdate", trunks_col::cid_update},
    {"Ignore18xSDP", "ignore18xsdp", trunks_col::ignore_18x_sdp},
    {"UserHdr", "userhdr", trunks_col::user_defined_hdr},
    {"Diversion", "diversion", trunks_col::hd},
    {"CoBusy", "cobusy", trunks_col::cobusy},
    {"CoDest", "codest", trunks_col::codest},
};

constexpr const char* hidden_password = "********";
const str line_trim(" \t\r\n");

const text_key* key_named(const str& key)
{
    for (const text_key& entry : text_keys)
        if (key == entry.imported) return &entry;
    return nullptr;
}

// What a text sets: column to value, the later line winning, and the CO
// lines when it names them.
struct imported_values {
    std::map<trunks_col, str> columns;
    str colines;
    str dialog_permission;
};

void read_line(const str& line, imported_values& values)
{
    int start = 0;
    while (start < line.length() && line[start] == ':') start++;
    const str rest = line.midstr(start);
    const int colon = rest.find(":");
    const str key = (colon < 0 ? rest : rest.leftstr(colon)).trim(line_trim).to_lower();
    if (key.empty() || key[0] == '#') return;
    str value;
    if (colon >= 0) {
        int after = colon;
        while (after < rest.length() && rest[after] == ':') after++;
        value = rest.midstr(after).trim(line_trim);
    }
    if (key == "colines") {
        values.colines = value;
    } else if (key == "dialogpermission") {
        values.dialog_permission = value;
    } else if (const text_key* entry = key_named(key)) {
        if (key == "regpass" && value == hidden_password) return;
        values.columns[entry->column] = value;
    }
}

// A line ends at CR, LF, CR LF or LF CR; the last needs no end.
imported_values read_text(const str& text)
{
    imported_values values;
    int start = 0;
    const int n = text.length();
    for (int i = 0; i <= n; i++) {
        if (i < n && text[i] != '\r' && text[i] != '\n') continue;
        read_line(text.midstr(start, i - start), values);
        if (i + 1 < n && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != text[i]) i++;
        start = i + 1;
    }
    return values;
}

}  // namespace

str export_trunk_text(int trunk)
{
    if (trunk <= 0 || !trunks.exists(trunk)) return str();
    str text = str::sprintf("# Trunk %d in domain %s\r\n", str::make_arg(trunk),
                            str::make_arg(domain_name(trunks.get(trunk, trunks_col::domain).to_int())));
    for (const text_key& entry : text_keys) {
        const str value = entry.column == trunks_col::reg_pass ? str(hidden_password) : trunks.get(trunk, entry.column);
        text += str(entry.exported) + ": " + value + "\r\n";
    }
    str colines;
    str dialog_permission;
    trunk_colines(trunk, colines, dialog_permission);
    text += str("Colines: ") + colines + "\r\n";
    text += str("DialogPermission: ") + dialog_permission + "\r\n";
    return text;
}

trunk_import_result import_trunk_text(int trunk, const str& text, session& web_session)
{
    const str domain_text = web_session.variable("domain");
    if (!trunk_in_domain(trunk, domain_text.to_int())) return trunk_import_result::not_in_domain;
    auto& variables = web_session.variables;
    variables.erase(str("trunk_text_refused"));
    if (text.length() > max_trunk_text_bytes) {
        variables[str("trunk_text_refused")] = str("size");
        return trunk_import_result::too_long;
    }
    const imported_values values = read_text(text);

    variables.erase(str("dom_exists"));
    variables.erase(str("dom_name"));
    const auto name = values.columns.find(trunks_col::name);
    if (name != values.columns.end()) {
        // The same rules as the trunk form's: engine and dial plans tell
        // trunks apart by name within a domain.
        if (!is_trunk_name(name->second)) {
            variables[str("dom_name")] = str("true");
            variables[str("tname")] = name->second;
            return trunk_import_result::bad_name;
        }
        const int same_name = trunk_named(domain_text, name->second);
        if (same_name > 0 && same_name != trunk) {
            variables[str("dom_exists")] = str("true");
            variables[str("name")] = name->second;
            return trunk_import_result::name_in_use;
        }
    }

    for (const auto& [column, value] : values.columns)
        if (trunk_address_refused(web_session, trunk, column, value)) return trunk_import_result::bad_address;

    for (const auto& [column, value] : values.columns) {
        // As on the trunk form: a column the session may not write keeps
        // its stored value.
        if (!trunk_column_writable(web_session, column)) continue;
        trunks.set(trunk, column, value, false);
    }
    // One write and one notice: the engine sets the trunk up once for the
    // whole text.
    const bool written = trunks.write_row(trunk, true);
    account_requester requester = web_session.requester();
    sync_colines(trunk, values.colines, values.dialog_permission, requester);
    return written ? trunk_import_result::imported : trunk_import_result::write_failed;
}
