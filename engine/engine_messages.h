// The engine's way to the control half: every engine message leaves as one
// envelope on the link's engine-to-control queue.
#pragma once

class str;

// Wraps the body element of one engine message (an empty body gives
// "<env:Body/>") and posts it with out_post. Any thread.
void post_envelope(const str& body);
