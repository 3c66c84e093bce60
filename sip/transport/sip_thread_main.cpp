// The body of the SIP thread, kept apart from the loop in sip_thread.cpp so
// that tests and tools that drive the loop themselves do not link a thread
// body that never returns. The loop also runs the engine's timer queue.

#include <atomic>

#include "sip/transport/sip_thread.h"

void run_morvek_sip()
{
    // The SIP thread watches the DNS client sockets and hands the answers to
    // the resolver, whose queries leave through them from now on.
    open_sip_dns_sockets();
    const std::atomic<bool> never_stop{false};
    for (;;) run_sip_loop(never_stop);
}
