// The DTLS anti-replay window (RFC 6347 4.1.2.6): the highest sequence number
// accepted in the current read epoch and a bitmap of the 64 below it. A
// record is checked before its MAC is tested and accepted only after.
#pragma once
#include <cstdint>

class dtls_replay_window {
public:
    static constexpr int size = 64;

    // True when the 48-bit sequence number is new and not too old.
    bool fresh(uint64_t sequence) const;
    // Marks the number as received and slides the window when it is newer.
    void accept(uint64_t sequence);
    // A new epoch starts with nothing received.
    void reset();

private:
    uint64_t highest = 0;
    // Bit n stands for highest - n.
    uint64_t received = 0;
    bool any = false;
};
