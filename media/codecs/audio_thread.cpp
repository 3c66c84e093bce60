// The audio file thread's loop, idle while no file work is queued.
#include "media/codecs/audio_thread.h"

#include "runtime/sync/semaphore.h"

void run_audio_thread()
{
    // Nothing signals it: with no file work queued the thread sleeps here.
    semaphore never;
    for (;;) never.wait();
}
