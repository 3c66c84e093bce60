// The RTP thread's loop, idle while there are no media ports.
#include "media/ports/rtp_thread.h"

#include "runtime/sync/semaphore.h"

void run_morvek_rtp()
{
    // Nothing signals it: with no media port to serve the thread sleeps here.
    semaphore never;
    for (;;) never.wait();
}
