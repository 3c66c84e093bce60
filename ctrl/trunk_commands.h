// The control half's end of the trunks on the message link: SetupTrunk
// hands one trunk's configuration to the engine, DeleteTrunk makes the
// engine forget it (posted; nothing waits for the engine), and the engine's
// TrunkStatus reports land in the trunk's row.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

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

// TrunkStatus: the outcome ("code reason") and its detail become the row's
// status and minor, written without change notification, so that a report
// never hands the trunk to the engine again.
void soap_trunk_status(const str& inner_text) REQUIRES(ctrl_run_mutex);
