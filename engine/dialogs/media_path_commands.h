// The control half's commands about where a port's audio goes: joining
// ports (ConnectCalls), editing and clearing one port's destinations,
// muting a port's voice in its conference, and releasing a slot by force.
// Each handler takes its command read by the link's table and runs on the
// engine timer thread with srv_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

class call_port;

// ConnectCalls: every listed port sends into all the others and into
// nothing else. A key that names no slot, or a slot not in use, drops the
// whole command: a join that cannot reach one side leaves every side as it
// was, and says so in the log.
void soap_connect_calls(const connect_calls_command& command) REQUIRES(srv_run_mutex);
// ChangeRTPDest: the Add keys become destinations of the port, then the Sub
// keys stop being ones.
void soap_change_rtp_dest(const change_rtp_dest_command& command) REQUIRES(srv_run_mutex);
// ClearRTPDest: the port sends into nothing; ports sending into it go on.
void soap_clear_rtp_dest(const clear_rtp_dest_command& command) REQUIRES(srv_run_mutex);
// CallMute: the port's voice leaves (or rejoins) its conference mix.
void soap_call_mute(const call_mute_command& command) REQUIRES(srv_run_mutex);
// SetPcap: starts the port's packet capture into "<Pcap>-<slot in four hex
// digits>.pcap" when none runs, stops it for an empty Pcap. The name must
// stay below the working directory (audio_path_allowed): anything else is
// logged and refused.
void soap_set_pcap(const set_pcap_command& command) REQUIRES(srv_run_mutex);
// The same for a port in use, given the base name.
void set_port_capture(call_port& port, const str& base) REQUIRES(srv_run_mutex);
// DeleteCallPort: frees the slot named by its number. A leg still alive is
// reported ended (DialogHangup) before its DialogEND.
void soap_delete_callport(const delete_call_port_command& command) REQUIRES(srv_run_mutex);
