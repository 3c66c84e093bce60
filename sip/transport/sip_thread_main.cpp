// The bodies of the SIP thread and the engine timer thread, kept apart from
// the loop in sip_thread.cpp so that tests and tools that drive the loop
// themselves do not link thread bodies that never return.

#include <atomic>

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/mutex_turn.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "sip/transport/sip_thread.h"

void run_morvek_sip()
{
    // The SIP thread watches the DNS client sockets and hands the answers to
    // the resolver, whose queries leave through them from now on.
    open_sip_dns_sockets();
    const std::atomic<bool> never_stop{false};
    for (;;) run_sip_loop(never_stop);
}

void run_morvek_sip_timer()
{
    const std::atomic<bool> never_stop{false};
    for (;;) run_timer_queue_with_turns(sip_thread_queue, srv_run_mutex, "run_morvek_sip_timer", false, never_stop,
                                   &sip_loop_turn);
}
