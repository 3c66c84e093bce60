// The six threads beside the main thread, created once by start_threads
// (which also brings every named mutex to life), and the control timer thread
// that runs the control half's timer queue.
#pragma once

// Names the half mutexes, applies setting thread_level, ends the single-threaded
// start-up and creates the media, SIP, control timer, maintenance, logging
// and audio threads, in that order. Once, on the main thread. The SIP thread
// also runs the engine's timer queue.
void start_threads();

// The loops of the threads that belong to the halves above the server; the
// start-up wiring installs them. start_threads leaves a thread whose loop is
// missing unstarted, with a log line. None returns.
struct half_thread_loops {
    void (*media)() = nullptr;
    void (*sip)() = nullptr;
    void (*audio)() = nullptr;
};
extern half_thread_loops thread_loops;

// Thread mains; none returns.
void* media_thread(void* unused);
void* sip_thread(void* unused);
void* audio_thread(void* unused);
void* cthread_func(void* unused);
void* logging_thread(void* unused);

// The media thread's own scheduling: round-robin real time at the lowest
// priority of that policy. False (with a log line) when the system refuses.
bool raise_media_scheduling();
