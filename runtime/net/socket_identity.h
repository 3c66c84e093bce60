// Identities of the process's sockets: a loop that keeps descriptors in its
// poller between waits tells a socket from a later one that was given the
// same descriptor number after the first was closed.
#pragma once
#include <cstdint>

// A number no socket of this process has had before; never 0. Any thread.
uint64_t new_socket_identity();
