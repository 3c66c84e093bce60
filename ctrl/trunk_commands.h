// Builders of the trunk commands: SetupTrunk hands one trunk's
// configuration to the engine, DeleteTrunk makes the engine forget it.
// Posted on the message link; nothing waits for the engine.
#pragma once
#include "core/string/str.h"

// The values of one SetupTrunk, named by their elements.
struct trunk_setup {
    int domain = 0;
    str name, trunk_name, display_name, type, account, registrar, username, password, outbound_proxy, expires,
        fraction, minimum, keepalive, request_timeout, rfc_rtp, analog, prack, dtmf, use_uuid, uuid, inter_office,
        direction, disabled, proxy_require, address, domains, dids, area_code, country_code, cid_update, rtp_begin,
        rtp_end, rtcp_xr, behind_nat;
    int sip_port = 0;
};

// The children in the order the engine's reader was written for; Direction,
// Disabled, ProxyRequire, Address and CidUpdate are left out when empty.
// Every value is escaped: they are administrators' texts.
str setup_trunk_command(const trunk_setup& values);
bool send_setup_trunk(const trunk_setup& values);
bool send_delete_trunk(const str& name);
