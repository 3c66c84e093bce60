// The sliding bitmap of received DTLS record numbers.
#include "crypto/tls/dtls_replay_window.h"

bool dtls_replay_window::fresh(uint64_t sequence) const
{
    if (!any || sequence > highest) return true;
    uint64_t age = highest - sequence;
    if (age >= uint64_t(size)) return false;
    return (received & (uint64_t(1) << age)) == 0;
}

void dtls_replay_window::accept(uint64_t sequence)
{
    if (!any) {
        any = true;
        highest = sequence;
        received = 1;
        return;
    }
    if (sequence > highest) {
        uint64_t shift = sequence - highest;
        received = shift >= uint64_t(size) ? 1 : (received << shift) | 1;
        highest = sequence;
        return;
    }
    uint64_t age = highest - sequence;
    if (age < uint64_t(size)) received |= uint64_t(1) << age;
}

void dtls_replay_window::reset()
{
    highest = 0;
    received = 0;
    any = false;
}
