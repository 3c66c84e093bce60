// The internal message link between the halves: two in-process queues of
// SOAP texts, one per direction, each with its own mutex. Posting appends a
// text and arms a zero-delay timer on the receiving half's timer queue; the
// receiving half drains its queue under its own mutex and hands each text to
// its dispatcher, which the start-up wiring installs.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class mutex;

// Where each half's drain hands the texts; installed by the start-up wiring.
// While one is unset its texts are dropped with a log line.
extern void (*engine_message_dispatch)(const str& text);
extern void (*ctrl_message_dispatch)(const str& text);

// Control half to engine: appends one command text to the engine's queue
// (srv_queue) and makes sure one run of morvek_soap is pending on the engine
// timer queue. Any thread.
void morvek_post(const str& text);
// The control half's post of one command body (the same queue).
void send_to_morvek(const str& body);
// Texts in the engine's queue; read without its lock, for reports.
int srv_queue_size();
// The queued text at index (0 the oldest), empty outside the queue.
str srv_queue_text(int index);
// Empties the queue (tests).
void clear_srv_queue();
// The engine's drain job: hands the queued texts, oldest first, to
// engine_message_dispatch, releasing srv_run_mutex between two texts. A
// timer callback of the engine timer thread.
void morvek_soap() REQUIRES(srv_run_mutex);

// Guards the engine-to-control queue and nothing else; never held while a
// message is dispatched.
extern mutex& ctrl_queue_mutex;
// Engine to control half: appends a message text for the control half and
// makes sure one run of vantrel_soap is pending. Any thread; takes only
// ctrl_queue_mutex.
void out_post(const str& text);
// The control timer callback that hands every queued message, oldest first,
// to ctrl_message_dispatch.
void vantrel_soap() REQUIRES(ctrl_run_mutex);
// Messages waiting, read without the lock, for reports.
int ctrl_queue_size();
