// The body of a timer thread: sleeps until the earliest entry of its queue is
// due, then runs it with its half's mutex held. The control timer thread and
// the engine timer thread call run_timer_queue as their whole body.
#pragma once
#include <atomic>

class mutex;
class mutex_turn;
class timeout_queue;

// Runs the entries of queue as they fall due until stop becomes true (set it
// with stop_timer_queue). half_mutex is held except while sleeping, so every
// callback runs with it held and with timeout_mutex free; tag is the calling
// thread function's own name. precise chooses the precise clock reading.
void run_timer_queue(timeout_queue& queue, mutex& half_mutex, const char* tag, bool precise,
                     const std::atomic<bool>& stop);
// The same, and the turn's waiter gets the mutex between two due entries.
void run_timer_queue_with_turns(timeout_queue& queue, mutex& half_mutex, const char* tag, bool precise,
                     const std::atomic<bool>& stop, mutex_turn* turn);

// Sets stop and wakes the thread sleeping on queue, which then returns.
void stop_timer_queue(timeout_queue& queue, std::atomic<bool>& stop);
