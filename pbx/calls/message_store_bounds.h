// The bounds of the stores of instant messages that every tenant shares: the
// messages kept for absent extensions and the queue of the delivery control.
// Each store counts what a further message would add to (its conversation,
// its sender, its receiver, the receiver's domain) and refuses it at the
// first bound it would pass, so that no sender fills a store for the other
// senders and no tenant for the other tenants. Plain values, no tables.
#pragma once

// How many messages a store holds already that a further one would join.
struct message_store_counts {
    int conversation = 0;  // of the same sender to the same receiver
    int sender = 0;
    int receiver = 0;
    int domain = 0;  // the receiver's domain
};

// The most each count may reach; 0 leaves it unbounded.
struct message_store_limits {
    int conversation = 0;
    int sender = 0;
    int receiver = 0;
    int domain = 0;
};

// The bound a further message would pass ("conversation", "sender",
// "receiver", "domain", the narrowest first), for the log line that tells
// it; nullptr when there is room.
const char* message_store_bound(const message_store_counts& counts, const message_store_limits& limits);
