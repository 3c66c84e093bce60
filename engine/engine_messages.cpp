#include "engine/engine_messages.h"

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "server/message_link.h"

void post_envelope(const str& body)
{
    out_post(soap_envelope_short(body));
}
