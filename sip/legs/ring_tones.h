// The ring-tone header of an outgoing INVITE: desk phones of different makes
// expect different headers for the same ring tone, so the tone's name is
// looked up in the ring-tone table and the first entry that fits the called
// device's User-Agent gives the header.
#pragma once
#include "core/string/str.h"

class sip_message;

// Adds at most one header (Alert-Info, Call-Info or Answer-Mode) to the
// INVITE; logs a tone that is not found or that no entry fits.
void add_ring_tone_header(sip_message& invite, const str& ring_tone, const str& user_agent);
