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
bool send_reregister_trunk(const str& name);

// LyncUpdate: the Lync account of an extension and whether it is busy
// (calls 1) or not (0), for the engine's Lync client to register and
// publish. Logs "Update presence for" the user name (LYNC, level 7).
str lync_update_command(int domain, const str& display_name, const str& username, const str& auth_name,
                        const str& password, const str& address, const str& uuid, int calls);
bool send_lync_update(int domain, const str& display_name, const str& username, const str& auth_name,
                      const str& password, const str& address, const str& uuid, int calls);
// An RFC 4122 version 4 UUID text made of 16 bytes (random ones, for a
// new Lync client's instance).
str uuid_from_bytes(const str& bytes);

// TrunkStatus: the outcome ("code reason") and its detail become the row's
// status and minor, written without change notification, so that a report
// never hands the trunk to the engine again. A changed status is logged and,
// as the row's send_email asks, told to the administrators, as is a
// registration-metrics report.
void soap_trunk_status(const str& inner_text) REQUIRES(ctrl_run_mutex);
