// The one place where the process is wired together at start-up: every
// boundary by which a lower unit reaches a higher one, and every one between
// the two halves, is filled from here, either by its owner's own register_…
// call or, where several units serve it, by one install_boundary here.
#pragma once

// Installs every hook. Once, on the main thread, before start-up loads the
// settings; tests that run the wired process in-process call it too.
void install_halves();
// The part of it that joins the media ports to SIP sending, the SIP packet
// log, the engine's look-up of a port by Call-ID and the memory report.
void join_media_ports();
// The part of it that joins the call legs to the routers, the intake, the
// transaction layer and the media ports' hang-up, and puts the handlers of
// the dialog commands into the engine's command table.
void join_call_legs();
// The part of it that hands the engine's dialog events to the call objects
// and lets restarts and table restores drop their timers and seized lines.
void join_call_objects();
// Fills the engine's process-wide tables that never change after start-up
// (the built-in codec numbers and static payload types). Once, on the main
// thread, before any thread runs.
void fill_engine_tables();
// The part of it that joins the SIP layers: the intake's routers and
// repetition check, and the SIP thread's report of a refusing peer.
void join_sip_layers();
// The part of it that gives the database upgrade, the start-up checks and
// the midnight events their account operations, and installs the midnight
// events into the maintenance thread.
void join_account_upkeep();
// The trunks: identification, registration, discovery, the Digest client,
// their commands and reports, and the control half's hand-over of the rows.
void join_trunks();
// The Lync presence clients: their NTLM marker in send_packet and their
// answers from the response router. The challenge answers themselves come
// with the Digest client of join_trunks.
void join_lync_clients();
// The outgoing clients (HTTP and HTTPS requests, plain TCP texts): their
// sockets in the main loop, their DNS answers, the memory report's line and
// the statistics' public-address look-up.
void join_clients();
// The web ports' connections to the main loop, with the answer of a web
// server that serves nothing yet.
void join_web_server();
