// The media port table: call_ports, the 512 records by slot, and
// call_port_index, the slots by SIP Call-ID (several legs may share a
// Call-ID and differ by their tags). Allocation, look-up and erasing of a
// port, and the play-state hand-over between two ports. Every operation
// runs with srv_run_mutex held by its caller.
#pragma once
#include <array>
#include <map>

#include "core/string/str.h"
#include "media/ports/call_port.h"
#include "runtime/sync/half_mutexes.h"

// The records, made by the first call; start-up calls it before any engine
// thread runs. They are never moved or destroyed.
std::array<call_port, call_leg_slots>& call_ports();
// Call-ID to slot; equal keys keep their insertion order. Its size is the
// number of ports in use that the system reports. srv_run_mutex guards it.
extern std::multimap<str, int>& call_port_index;
// Where the next allocation starts looking: the search goes on from the
// last one instead of starting at 0 again.
extern int next_call_port GUARDED_BY(srv_run_mutex);

// What the table asks of the call legs; installed by the start-up wiring.
struct call_port_functions {
    // Ends the leg in that slot with the reason (BYE, CANCEL or an error
    // response, and DialogHangup to the control half).
    void (*hangup)(int slot, const str& reason) = nullptr;
    // Sends the port's refreshed description to its peer: an UPDATE in an
    // early dialog, else a re-INVITE.
    void (*send_codec_update)(int slot) = nullptr;
};
extern call_port_functions call_port_hooks;

// A free slot, indexed under the Call-ID and with the dialog's CSeq counter
// made for the local tag; -1 when all 512 are in use. The caller then runs
// call_port::init.
int allocate_call_port(const str& call_id, const str& local_tag) REQUIRES(srv_run_mutex);
// The leg of the Call-ID whose From tag or else To tag matches a non-empty
// tag given; -1 when none does.
int find_port(const str& call_id, const str& from_tag, const str& to_tag) REQUIRES(srv_run_mutex);
// The leg whose dialog the request names (RFC 3261 12.2.2): the Call-ID,
// our tag and the peer's tag all its own. The peer's tag is the leg's
// remote tag or one of an early dialog it learned a route set from; an empty
// tag names none. -1 when no leg matches all three.
int find_dialog(const str& call_id, const str& local_tag, const str& remote_tag) REQUIRES(srv_run_mutex);
// The first slot indexed under the Call-ID, -1 when none.
int first_port_of(const str& call_id) REQUIRES(srv_run_mutex);
// Lets the engine's commands name a port by its SIP Call-ID (first_port_of
// as dialog_key_hooks of engine/dialog_key.h).
void register_call_id_keys();
// Hangs up the ports that listen into it, stops sending into other ports,
// drops its index entries, clears it (which frees the slot), deletes its
// CSeq counter and posts DialogEND. Slots outside 0 to 511 are ignored.
void erase_call_port(int slot) REQUIRES(srv_run_mutex);
// Entries of call_port_index; asserts srv_run_mutex at run time, since the
// memory report calls it through a plain count function.
int call_port_map_size();
// Indexed ports whose sending codec is that codec.
int count_legs(int codec) REQUIRES(srv_run_mutex);
// The port in the slot when the slot is in use, else null.
call_port* port_in_use(int slot) REQUIRES(srv_run_mutex);
