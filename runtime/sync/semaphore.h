// Counting semaphore that the timer threads, the log writer and the audio file
// thread sleep on. Signals given before a wait are counted, never lost.
#pragma once

class semaphore {
public:
    semaphore() = default;
    ~semaphore();
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    void signal();
    // Results: 2 a signal was taken, 1 the time-out passed, 0 any other failure.
    // The time-out is read as unsigned milliseconds, so -1 waits about 49.7 days.
    int wait(int timeout_ms);
    int wait();
    // Forgets the signals given so far; a thread that has looked at its
    // work after a wake-up needs no further wake-ups for what it saw.
    void drain();

private:
    void ensure();
    int id = 0;
};
