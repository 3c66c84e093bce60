// Trunk command builders.
#include "ctrl/trunk_commands.h"

#include "server/message_link.h"

namespace {

str element(const char* name, const str& value)
{
    return str::sprintf("<%S>%m</%S>", str::make_arg(name), str::make_arg(value), str::make_arg(name));
}

str optional_element(const char* name, const str& value)
{
    return value.empty() ? str() : element(name, value);
}

}  // namespace

str setup_trunk_command(const trunk_setup& v)
{
    str body("<sns:SetupTrunk>");
    body += str::sprintf("<Domain>%d</Domain>", str::make_arg(v.domain));
    body += element("Name", v.name);
    body += element("TrunkName", v.trunk_name);
    body += element("DisplayName", v.display_name);
    body += element("Type", v.type);
    body += element("Account", v.account);
    body += element("Registrar", v.registrar);
    body += element("Username", v.username);
    body += element("Password", v.password);
    body += element("OutboundProxy", v.outbound_proxy);
    body += element("Expires", v.expires);
    body += element("Fraction", v.fraction);
    body += element("Minimum", v.minimum);
    body += element("Keepalive", v.keepalive);
    body += element("RequestTimeout", v.request_timeout);
    body += element("RfcRtp", v.rfc_rtp);
    body += element("AnalogTrunk", v.analog);
    body += element("SupportPrack", v.prack);
    body += element("DTMF", v.dtmf);
    body += element("UseUUID", v.use_uuid);
    body += element("UUID", v.uuid);
    body += element("InterOffice", v.inter_office);
    body += optional_element("Direction", v.direction);
    body += optional_element("Disabled", v.disabled);
    body += optional_element("ProxyRequire", v.proxy_require);
    body += optional_element("Address", v.address);
    body += element("Domains", v.domains);
    body += element("DID", v.dids);
    body += element("AreaCode", v.area_code);
    body += element("CountryCode", v.country_code);
    body += optional_element("CidUpdate", v.cid_update);
    body += element("RtpBegin", v.rtp_begin);
    body += element("RtpEnd", v.rtp_end);
    body += element("RtcpXr", v.rtcp_xr);
    body += element("BehindNat", v.behind_nat);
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
    return send_to_morvek(str("<sns:DeleteTrunk>") + element("Name", name) + "</sns:DeleteTrunk>");
}
