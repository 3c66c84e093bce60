// Trunk command builders and the trunk status report.
#include "ctrl/trunk_commands.h"

#include "core/text/encoding.h"
#include "core/text/text_wrap.h"
#include "core/xml/link_fields.h"
#include "ctrl/admin_notices.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"
#include "server/message_link.h"

str setup_trunk_command(const trunk_setup& v)
{
    str body("<sns:SetupTrunk>");
    body += str::sprintf("<Domain>%d</Domain>", str::make_arg(v.domain));
    body += link_element("Name", v.name);
    body += link_element("TrunkName", v.trunk_name);
    body += link_element("DisplayName", v.display_name);
    body += link_element("Type", v.type);
    body += link_element("Account", v.account);
    body += link_element("Registrar", v.registrar);
    body += link_element("Username", v.username);
    body += link_element("Password", v.password);
    body += link_element("OutboundProxy", v.outbound_proxy);
    body += link_element("Expires", v.expires);
    body += link_element("Fraction", v.fraction);
    body += link_element("Minimum", v.minimum);
    body += link_element("Keepalive", v.keepalive);
    body += link_element("RequestTimeout", v.request_timeout);
    body += link_element("RfcRtp", v.rfc_rtp);
    body += link_element("AnalogTrunk", v.analog);
    body += link_element("SupportPrack", v.prack);
    body += link_element("DTMF", v.dtmf);
    body += link_element("UseUUID", v.use_uuid);
    body += link_element("UUID", v.uuid);
    body += link_element("InterOffice", v.inter_office);
    body += optional_link_element("Direction", v.direction);
    body += optional_link_element("Disabled", v.disabled);
    body += optional_link_element("ProxyRequire", v.proxy_require);
    body += optional_link_element("Address", v.address);
    body += link_element("Domains", v.domains);
    body += link_element("DID", v.dids);
    body += link_element("AreaCode", v.area_code);
    body += link_element("CountryCode", v.country_code);
    body += optional_link_element("CidUpdate", v.cid_update);
    body += link_element("RtpBegin", v.rtp_begin);
    body += link_element("RtpEnd", v.rtp_end);
    body += link_element("RtcpXr", v.rtcp_xr);
    body += link_element("BehindNat", v.behind_nat);
    body += str::sprintf("<SipPort>%d</SipPort>", str::make_arg(v.sip_port));
    body += "</sns:SetupTrunk>";
    return body;
}

bool send_setup_trunk(const trunk_setup& values)
{
    return send_to_morvek(setup_trunk_command(values));
}

bool send_delete_trunk(const str& name)
{
    return send_to_morvek(str("<sns:DeleteTrunk>") + link_element("Name", name) + "</sns:DeleteTrunk>");
}

bool send_reregister_trunk(const str& name)
{
    return send_to_morvek(str("<sns:ReregisterTrunk>") + link_element("Name", name) + "</sns:ReregisterTrunk>");
}

str lync_update_command(int domain, const str& display_name, const str& username, const str& auth_name,
                        const str& password, const str& address, const str& uuid, int calls)
{
    str body("<sns:LyncUpdate>");
    body += str::sprintf("<Domain>%d</Domain>", str::make_arg(domain));
    body += link_element("DisplayName", display_name);
    body += link_element("Username", username);
    body += link_element("AuthName", auth_name);
    body += link_element("Password", password);
    body += link_element("Address", address);
    body += link_element("Uuid", uuid);
    body += str::sprintf("<Calls>%d</Calls>", str::make_arg(calls));
    body += "</sns:LyncUpdate>";
    return body;
}

bool send_lync_update(int domain, const str& display_name, const str& username, const str& auth_name,
                      const str& password, const str& address, const str& uuid, int calls)
{
    if (log_enabled(log_category::LYNC, 7))
        log_add_message(log_category::LYNC, 7, 0, str::sprintf("Update presence for %s", str::make_arg(username)),
                        empty_str);
    return send_to_morvek(lync_update_command(domain, display_name, username, auth_name, password, address, uuid,
                                              calls));
}

str uuid_from_bytes(const str& bytes)
{
    // RFC 4122 4.4: the version nibble of the third group is 4, the top two
    // bits of the fourth group are 10.
    struct group {
        unsigned mask;
        unsigned bits;
        const char* after;
    };
    static const group groups[8] = {{0xFFFF, 0, ""},       {0xFFFF, 0, "-"}, {0xFFFF, 0, "-"},
                                    {0x0FFF, 0x4000, "-"}, {0x3FFF, 0x8000, "-"}, {0xFFFF, 0, ""},
                                    {0xFFFF, 0, ""},       {0xFFFF, 0, ""}};
    const unsigned char* p = bytes.peek_bytes();
    str text;
    for (int i = 0; i < 8; i++) {
        unsigned value = 0;
        if (2 * i + 1 < bytes.length()) value = unsigned(p[2 * i]) << 8 | p[2 * i + 1];
        value = (value & groups[i].mask) | groups[i].bits;
        if (i > 0) text += groups[i - 1].after;
        text += hex_encode(str(static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value & 0xFF)),
                           false);
    }
    return text;
}

void soap_trunk_status(const str& inner_text)
{
    ctrl_run_mutex.must_own();
    trunk_status_message status;
    if (!link_read(inner_text, status)) return;
    const str name = status.trunk;
    // The engine names a trunk by its row id; anything else is no row.
    if (!name.is_number()) return;
    const int id = name.to_int();
    if (!trunks.exists(id)) return;
    const str message = status.message;
    const str minor = status.minor;
    const str report = status.report;
    const str send_email = trunks.get(id, str("send_email"));
    const str trunk_name = trunks.get(id, str("name"));
    const int domain = trunks.get(id, str("domain")).to_int();
    if (message != trunks.get(id, str("status"))) {
        const str change =
            minor.empty()
                ? str::sprintf("%s (%d) changed to \"%s\"", str::make_arg(trunk_name), str::make_arg(id),
                               str::make_arg(message))
                : str::sprintf("%s (%d) changed to \"%s\" (%s)", str::make_arg(trunk_name), str::make_arg(id),
                               str::make_arg(message), str::make_arg(minor));
        log_add_with_domain(log_category::TRUNK, 2, domain,
                            str::sprintf("Trunk status %s", str::make_arg(change)));
        // Without change notification: a report must not hand the trunk to
        // the engine again.
        trunks.set(id, str("status"), message, false, false);
        trunks.set(id, str("minor"), minor, true, false);
        if (send_email == "true" || send_email == "all")
            notify_admins(domain, setting::email_trunk_change,
                          str::sprintf("Status change on trunk %s", str::make_arg(trunk_name)),
                          wrap_text(str::sprintf("Trunk %s. This is a notification email. Do not reply.",
                                                 str::make_arg(change)),
                                    72),
                          str());
    } else if (minor != trunks.get(id, str("minor"))) {
        trunks.set(id, str("minor"), minor, true, false);
    }
    if (!report.empty() && (send_email == "metrics" || send_email == "all"))
        notify_admins(domain, setting::email_trunk_change,
                      str::sprintf("Registration Metrics for trunk %s", str::make_arg(trunk_name)), report, str());
}
