// What the SIP thread hands upwards (sip/transport/sip_thread.h), registered
// by the registrar as one table: refused destinations go to the pending
// requests, STUN binding responses to the trunks, and the registrations of
// a closed connection end.
#pragma once

// Fills sip_thread_hooks.
void register_sip_thread_duties();
