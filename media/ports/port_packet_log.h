// The SIP message log of a media port: every SIP message of the leg, sent
// and received, one entry each in the port's sip_log, kept as it went on the
// wire; the domain log receives it when the port is cleared and the media
// audit's e-mails carry it, each through shown_sip_log, which hides its
// secrets. Also where such a message's PACKETS log line is decided.
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

class ip_port;

// A port's log stops growing here: a call that loops on re-INVITEs must not
// take memory without end. The entry that crosses it is still kept whole.
constexpr int sip_log_limit = 65536;

// Where the time stamps of the entries come from; tests fix it.
extern atimestamp (*port_log_clock)();

// "2016/2/3 09:05:03": the local time in the zone of setting timezone.
str sip_log_time(const atimestamp& when);

// The port's kept log as it may be shown (a log line, an e-mail): every
// entry's message with its credentials and keys hidden (hide_sip_secrets)
// and its control bytes escaped, its header counting the bytes shown.
str shown_sip_log(const str& kept);

// The transport's packet log for a message of the port in that slot, as it
// went on the wire: the port's own log, its capture (which hides the
// secrets when it writes) and the PACKETS line. Nothing for a slot not in
// use.
void port_packet_log(int slot, const str& packet, const str& direction, const str& peer, const ip_port& sender,
                     const ip_port& receiver) REQUIRES(srv_run_mutex);
// Registers port_packet_log as the transport's log of a call leg's packets
// (sip_packet_log_hooks of sip/transport/sip_packet_log.h).
void register_port_packet_log();
