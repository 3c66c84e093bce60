// The number of call-leg slots: the media port table holds this many legs,
// and every layer that keeps something per leg (packet log, transaction
// records, the engine's dialog keys) sizes and checks slots by it.
#pragma once

constexpr int call_leg_slots = 512;

// A slot number that can name a leg: 0 to call_leg_slots - 1.
inline bool valid_call_leg_slot(int slot)
{
    return slot >= 0 && slot < call_leg_slots;
}
