// The seven threads beside the main thread, created once by start_threads
// (which also brings every named mutex to life), the control timer thread
// that runs the control half's timer queue, and the engine-to-control message
// queue that it drains.
#pragma once

class str;
class mutex;

// Names the half mutexes, applies setting 276, ends the single-threaded
// start-up and creates the media, SIP, SIP timer, control timer, maintenance,
// logging and audio threads, in that order. Once, on the main thread.
void start_threads();

// Thread mains; none returns.
void* media_thread(void* unused);
void* sip_thread(void* unused);
void* sip_timer_thread(void* unused);
void* cthread_func(void* unused);
void* logging_thread(void* unused);

// The media thread's own scheduling: round-robin real time at the lowest
// priority of that policy. False (with a log line) when the system refuses.
bool raise_media_scheduling();
// The DNS client sockets the SIP thread opens, one per enabled address
// family, on ports the system chooses.
void open_dns_client_sockets();
// The descriptor of the DNS client socket of a family (ipv6 or not); -1
// when it is not open.
int dns_client_socket(bool ipv6);

// Guards the engine-to-control message queue and nothing else; never held
// while a message is dispatched.
extern mutex& ctrl_queue_mutex;

// Engine side: appends a message text for the control half and makes sure one
// run of vantrel_soap is pending. Any thread; takes only ctrl_queue_mutex.
void out_post(const str& text);
// The control timer callback that hands every queued message, oldest first,
// to the dispatcher; ctrl_run_mutex held.
void vantrel_soap();
// Messages waiting, read without the lock, for reports.
int ctrl_queue_size();
// Where vantrel_soap hands each message: vantrel_soap_dispatch, unless a
// test records them instead.
extern void (*ctrl_message_dispatch)(const str& text);
