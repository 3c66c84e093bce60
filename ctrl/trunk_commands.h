// The control half's end of the trunks on the message link: SetupTrunk
// hands one trunk's configuration to the engine, DeleteTrunk makes the
// engine forget it (posted; nothing waits for the engine), and the engine's
// TrunkStatus reports land in the trunk's row.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// The values of one SetupTrunk, the command of the link's table: the row's
// texts, which the engine parses. Direction, Disabled, ProxyRequire, Address
// and CidUpdate are left out when empty; Expires, Fraction, Minimum,
// SupportPrack, RtpBegin and RtpEnd when not set (the engine's defaults
// apply then). Every value is escaped: they are administrators' texts.
using trunk_setup = trunk_setup_command;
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
void soap_trunk_status(const trunk_status_message& status) REQUIRES(ctrl_run_mutex);
