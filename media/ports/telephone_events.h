// Telephone-event sending: a port turns the event frame that the receive
// path of its source keeps at the head of a queue into its own RFC 4733
// packets (own sequence, timestamp and durations), ends each event with the
// triple end packet, and sends tones instead to a peer without
// telephone-event. Digits that came by INFO are played the same way, one
// event each in their order. Runs inside the port's batch on the sending
// clock.
#pragma once

// RFC 4733 volume field of the events we send (-10 dBm0).
constexpr int event_volume = 10;
// The end packet goes out this often, sharing one sequence number, so that
// one lost packet does not lose the end of the digit.
constexpr int event_end_copies = 3;
