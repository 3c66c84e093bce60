// The Contact the engine writes before it knows the socket a message will
// leave by: the message writer fills in that socket's address, port and
// transport for each packet (address_placeholders.h).
#pragma once
#include "sip/message/from_to_spec.h"

// <sip:{x-pre-adr}:{x-pre-port}>
from_to_spec placeholder_contact();
// <sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>: for a peer that
// must reach us back over the same transport (a registered device, a
// subscriber).
from_to_spec placeholder_transport_contact();
