// The one place where the process is wired together at start-up: every
// boundary by which a lower unit reaches a higher one, and every one between
// the two halves, is filled from here, either by its owner's own register_…
// call or, where several units serve it, by one install_boundary here.
#pragma once

// Installs every hook. Once, on the main thread, before start-up loads the
// settings; tests that run the wired process in-process call it too.
void install_halves();
// The part of it that joins the media ports to the SIP packet log, the
// engine's look-up of a port by Call-ID, their timers and the media load of
// call admission.
void join_media_ports();
// The part of it that registers the call legs at the media ports (hang-up,
// refreshed descriptions, INFO) and at the engine's Reset, and puts the
// handlers of the dialog commands into the engine's command table.
void join_call_legs();
// Fills the engine's process-wide tables that never change after start-up
// (the built-in codec numbers and static payload types). Once, on the main
// thread, before any thread runs.
void fill_engine_tables();
// The part of it that joins the SIP layers: the intake, the request and
// response routers, sending and retransmission, each one table of the call
// legs' (sip/legs/leg_routes.h), the trunks' and the registrar's functions
// (sip/registration/router_duties.h), the SIP thread's duties, and the
// trunks' discovery and the Digest client's challenge answers.
void join_sip_layers();
