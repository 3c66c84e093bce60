// The engine half's end of the internal message link: the commands of the
// control half, handled on the engine timer thread as its queue is drained.
// Setting and ReplicateDomains are handled; the others are logged and
// dropped until their handlers exist.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// Handles every command of one text: an envelope's Body children, or a
// command element on its own (the form the control half's builders post).
void morvek_soap_dispatch(const str& text) REQUIRES(srv_run_mutex);
// The ReplicateDomains handler: rebuilds srv_domain_aliases and
// srv_domain_addresses from the Domain elements.
void soap_replicate_domains(const str& inner_text) REQUIRES(srv_run_mutex);
