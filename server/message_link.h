// The internal message link between the halves: two in-process queues of
// messages, one per direction, each with its own mutex. A half posts the
// message kind's struct (server/link_messages.h), which the other half's
// handler takes as it was posted; a SOAP text may be posted as well (the
// tests that drive the link by text, a tool). Posting appends the message
// and arms a zero-delay timer on the receiving half's timer queue; the
// receiving half drains its queue under its own mutex and hands each message
// to its dispatcher, which the start-up wiring installs. A message's text is
// written only where it is read: a log line, the view of a queue.
#pragma once
#include <cstddef>
#include <memory>

#include "runtime/sync/half_mutexes.h"

class str;
class mutex;
class posted_message;

// Messages one queue holds at most. The receiving half normally drains faster
// than the other posts; a half that stops draining (a hung thread, a tool
// without timer threads) must not grow the process without end. A post at
// the bound is refused: logged (SOAP, level 2, once a minute while the
// queue stays full) and reported to the poster as false.
constexpr size_t max_queued_texts = 100000;

// Where each half's drain hands the messages: a boundary that the start-up
// wiring fills with both halves' dispatchers, of texts and of posted
// messages. A posted message whose half has no dispatcher of messages goes
// to that half's dispatcher of texts as its text; while neither is set it is
// dropped with a log line. The engine's dispatchers tell whether the
// message started a dialog (the drain then pauses).
struct message_link_dispatchers {
    bool (*engine)(const str& text) = nullptr;
    void (*control)(const str& text) = nullptr;
    bool (*engine_message)(const posted_message& message) = nullptr;
    void (*control_message)(const posted_message& message) = nullptr;
};
extern message_link_dispatchers link_dispatchers;

// Control half to engine: appends one command text to the engine's queue
// (srv_queue) and makes sure one run of morvek_soap is pending on the engine
// timer queue; false when the queue is full. Any thread.
bool morvek_post(const str& text);
// The same for a command posted as its struct.
bool morvek_post(std::unique_ptr<posted_message> message);
// The control half's post of one command body, wrapped in the link's
// envelope; false when the engine's queue refused it.
bool send_to_morvek(const str& body);
// Texts in the engine's queue; read without its lock, for reports.
int srv_queue_size();
// The queued command at index (0 the oldest) as its text in the link's
// envelope, empty outside the queue.
str srv_queue_text(int index);
// Empties the queue (tests).
void clear_srv_queue();
// The engine's drain job: hands the queued messages, oldest first, to
// link_dispatchers, releasing srv_run_mutex between two messages; at
// most max_texts_per_drain, after which it arms itself again, so that the
// SIP loop that runs the engine's timers reads its sockets between two
// batches. A timer callback on sip_thread_queue.
void morvek_soap() REQUIRES(srv_run_mutex);
constexpr int max_texts_per_drain = 64;
// After a text that started a dialog the engine's drain waits this long,
// with neither srv_run_mutex nor the queue's mutex held, so that a burst of
// new calls does not leave the SIP and media threads without the engine.
constexpr int dialog_start_pause_us = 5000;
// How the drain waits; a seam that tests replace. Starts as a real sleep.
extern void (*link_pause)(int microseconds);

// Guards the engine-to-control queue and nothing else; never held while a
// message is dispatched.
extern mutex& ctrl_queue_mutex;
// Engine to control half: appends a message text for the control half and
// makes sure one run of vantrel_soap is pending; false when the queue is
// full. Any thread; takes only ctrl_queue_mutex.
bool out_post(const str& text);
// The same for a message posted as its struct.
bool out_post(std::unique_ptr<posted_message> message);
// The control timer callback that hands every queued message, oldest first,
// to link_dispatchers.control.
void vantrel_soap() REQUIRES(ctrl_run_mutex);
// Drains of the control half's queue finished so far, and the wait for the
// next: until a drain after the one counted as seen has finished, or max_ms
// have passed. Holding no mutex; any thread.
uint64_t control_drain_count();
void wait_for_control_drain(uint64_t seen, int64_t max_ms);
// Messages waiting, read without the lock, for reports.
int ctrl_queue_size();
// The queued message at index (0 the oldest) as its text in the engine's
// envelope, empty outside the queue.
str ctrl_queue_text(int index);
// Empties the queue (tests).
void clear_ctrl_queue();
