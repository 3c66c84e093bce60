// What the media ports ask of the call legs (media/ports/call_ports.h and
// dtmf_forwarding.h), registered by the legs as one table each: hanging a
// leg up, offering its refreshed description, and the INFO requests that
// carry digits, advice of charge and texts.
#pragma once

// Fills call_port_hooks and port_info_hooks.
void register_leg_duties();
