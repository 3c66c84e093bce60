// The receive reorder buffer of a media port: received payloads wait here,
// up to four of them, so that a late packet is put back in order and a
// duplicate dropped before the audio reaches the port's own consumers (the
// detectors, recording, listening, the conference). Received
// telephone-events come out as DTMF tone. What the port relays to other
// ports does not pass through it. The operations are members of call_port
// (reorder_decode, release_reordered); srv_run_mutex held.
#pragma once

// A packet further than this from the oldest waiting one, either way,
// starts afresh: whatever waits is released first.
constexpr int reorder_max_jump = 16;
// Tone rendered for telephone-events by one release, in bytes (320 ms): a
// peer announcing a huge duration cannot make one packet yield minutes.
constexpr int reorder_max_tone_bytes = 5120;
