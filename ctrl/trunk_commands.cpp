// Trunk command builders and the trunk status report.
#include "ctrl/trunk_commands.h"

#include "core/xml/link_fields.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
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

void soap_trunk_status(const str& inner_text)
{
    ctrl_run_mutex.must_own();
    const link_fields fields(inner_text);
    const str name = fields.text("Trunk");
    // The engine names a trunk by its row id; anything else is no row.
    if (!name.is_number()) return;
    const int id = name.to_int();
    if (!trunks.exists(id)) return;
    trunks.set(id, str("status"), fields.text("Message"), false, false);
    trunks.set(id, str("minor"), fields.text("Minor"), true, false);
}
