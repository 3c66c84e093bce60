// The engine half as it stands until the SIP engine exists: its threads idle
// (the engine timer thread runs its queue, which stays empty), and every
// command the control half sends is recorded in the engine's queue. To be
// replaced by the engine.
#pragma once

class str;

// Appends one command text to the engine's queue (srv_queue). Any thread.
void morvek_post(const str& text);
// Texts in the engine's queue; read without its lock, for reports.
int srv_queue_size();
// The recorded text at index (0 the oldest), empty outside the queue.
str srv_queue_text(int index);
// Empties the queue (tests).
void clear_srv_queue();

// Command builders of the control half: each posts one command body.
void send_to_morvek(const str& body);
void send_setting(const str& name, const str& value);
// Every row of "domains" in ascending id with the names of its
// "domain_alias" rows. ctrl_run_mutex held.
void send_replicate_domains();
// Lets every setting write reach the engine's queue as a Setting command.
void install_engine_stand_in();

// One engine message taken off ctrl_queue: an envelope is read and its body
// elements are skipped (no handler exists yet); anything else is logged and
// dropped.
void vantrel_soap_dispatch(const str& text);

// The engine's thread loops; none returns.
[[noreturn]] void run_morvek_rtp();
[[noreturn]] void run_morvek_sip();
[[noreturn]] void run_morvek_sip_timer();
// The audio file thread's main (file work queued to it; nothing yet).
void* audio_func(void* unused);
