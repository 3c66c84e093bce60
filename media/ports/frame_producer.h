// The 10 ms frame producer of a media port: call_port::get_10ms mixes what
// the port's frame queues hold (and, as they come, its prompts and music on
// hold) into the next 10 ms it sends, feeding listeners on the way; a single
// source already in the wanted codec passes untouched. The sample arithmetic
// of the mix lives here too. RTP thread, srv_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// Bytes of one 10 ms frame of linear audio: 80 samples of 16 bits.
constexpr int linear_frame_bytes = 160;
// A port's mix stops at -32767 so that every sum has a positive twin.
constexpr int port_sample_max = 32767;
constexpr int port_sample_min = -32767;

// A sum of two samples limited to the port's range.
inline int16_t port_saturate(int32_t sum)
{
    return int16_t(sum > port_sample_max ? port_sample_max : sum < port_sample_min ? port_sample_min : sum);
}
// 10 ms of silence in linear audio.
const str& silent_linear_frame();
// Adds audio into mix sample by sample, each sum limited to the port's range;
// the shorter of the two decides how many samples are added.
void add_saturated(str& mix, const str& audio);
