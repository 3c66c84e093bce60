// Answers to phones that look for the PBX: the "ua-profile" SUBSCRIBE (202
// and a NOTIFY telling the phone where its provisioning file lives) and the
// "x-kvir-discover" SUBSCRIBE (200 with the PBX's address). The request
// router calls these with srv_run_mutex held; messages leave by send_packet.
#pragma once

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class ip_port;
class pnp_entry;
class sip_message;

// The TFTP port the answers name is the one the listening ports publish
// (get_tftp_port2); the NOTIFY names the system's User-Agent.

// Answers a "ua-profile" SUBSCRIBE: 202 and the NOTIFY built from the first
// provisioning entry that fits the phone's vendor, model and version, or 404
// "Unsupported User-Agent". event is the whole Event header value. Always
// answers.
void answer_pnp_subscribe(sip_message& request, const str& event, const ip_port& source) REQUIRES(srv_run_mutex);
// Answers an "x-kvir-discover" SUBSCRIBE with 200 and the discovery document.
void answer_discovery_subscribe(sip_message& request, const ip_port& source) REQUIRES(srv_run_mutex);

// The messages the two answers send, without sending them. With a fitting
// entry and exactly one Contact: true, the 202 in answer and the NOTIFY in
// notify; otherwise false and the 404 in answer.
bool build_pnp_answers(const sip_message& request, const str& event, const ip_port& source, sip_message& answer,
                       sip_message& notify) REQUIRES(srv_run_mutex);
void build_discovery_answer(const sip_message& request, const ip_port& source, sip_message& answer)
    REQUIRES(srv_run_mutex);
// True when the entry's patterns (extended regular expressions, case
// ignored) accept the phone's vendor, model and version; an empty value is
// accepted by any pattern, an entry without vendor pattern by none.
bool pnp_entry_fits(const pnp_entry& entry, const str& vendor, const str& model, const str& version);
