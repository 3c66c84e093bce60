// The link between the two halves as far as it is built: the engine's
// command queue, drained on the engine timer thread, where Setting and
// ReplicateDomains are handled and the other commands are still dropped; the
// control half's command builders; and the start-up wiring of the engine's
// parts. The engine command interface completes it.
#pragma once

class str;

// Appends one command text to the engine's queue (srv_queue) and makes sure
// one run of morvek_soap is pending on the engine timer queue. Any thread.
void morvek_post(const str& text);
// Texts in the engine's queue; read without its lock, for reports.
int srv_queue_size();
// The queued text at index (0 the oldest), empty outside the queue.
str srv_queue_text(int index);
// Empties the queue (tests).
void clear_srv_queue();

// The engine's drain job: hands the queued texts, oldest first, to
// morvek_soap_dispatch, releasing srv_run_mutex between two texts. A timer
// callback of the engine timer thread; srv_run_mutex held.
void morvek_soap();
// Handles every command of one text: an envelope's Body children, or a
// command element on its own (the form the builders below post). Commands
// without an engine handler yet are logged and dropped. srv_run_mutex held.
void morvek_soap_dispatch(const str& text);
// The ReplicateDomains handler: rebuilds srv_domain_aliases and
// srv_domain_addresses from the Domain elements. srv_run_mutex held.
void soap_replicate_domains(const str& inner_text);

// Command builders of the control half: each posts one command body.
void send_to_morvek(const str& body);
void send_setting(const str& name, const str& value);
// Every row of "domains" in ascending id with the names of its
// "domain_alias" rows. ctrl_run_mutex held.
void send_replicate_domains();
// Wires the engine together at start-up: every setting write reaches the
// engine's queue as a Setting command, the engine's settings copy gets its
// start and change actions, the SIP intake and the SIP TLS layer are
// installed, and refused destinations reach the pending requests.
void install_engine_stand_in();

// One engine message taken off ctrl_queue: an envelope is read and its body
// elements are skipped (no handler exists yet); anything else is logged and
// dropped.
void vantrel_soap_dispatch(const str& text);

// The media thread's loop (nothing to serve yet); does not return.
[[noreturn]] void run_morvek_rtp();
// The audio file thread's main (file work queued to it; nothing yet).
void* audio_func(void* unused);
