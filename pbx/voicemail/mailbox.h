// The mailbox call type's view: one "cobjs" row of type "mailbox" read into
// its working members for one event (state "is", prompts still to play
// "if", message queue "i1", digits "i2", counts "i3", message in hand "i4",
// playback speed "i5", wrong PINs "i6", owner "iu") and written back once,
// only the columns that changed, and nothing once the call has gone. Also
// the mailbox's shared constants and its small helpers. Control half, under
// ctrl_run_mutex; a view lives on the stack of one event.
#pragma once
#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

class mailbox {
public:
    // leg 0: the call object's primary leg.
    mailbox(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~mailbox() REQUIRES(ctrl_run_mutex);
    mailbox(const mailbox&) = delete;
    mailbox& operator=(const mailbox&) = delete;

    str leg_key;    // the engine's key of the served leg
    int cobj;       // 0 once the call belongs to another feature
    int leg;
    int iu = 0;     // the mailbox owner
    int domain = 0; // the owner's domain (the call's when there is no owner)
    bool counts_loaded = false;
    str is;
    str prompts;    // "if"
    str i1;
    str i2;
    str i3;
    int i4 = 0;
    str i5;
    int i6 = 0;

private:
    str read_is, read_if, read_i1, read_i2, read_i3, read_i4, read_i5, read_i6;
};

// The recording id of every recording the mailbox starts.
inline constexpr const char* mailbox_recording_id = "mailbox";

// The digits a call may collect in "i2" (PINs, numbers, target mailboxes):
// keys beyond this are ignored, so a caller cannot grow the row without end.
constexpr int mailbox_max_digits = 32;
// Adds the key to the collected digits "i2"; keys beyond the bound are dropped.
void mailbox_append_digit(mailbox& view, char key);
// The message in hand: the decimal prefix of the queue's first item ("i1").
int mailbox_queue_head(const mailbox& view);

// The states in which a caller has not yet started to record.
bool is_announcement_state(const str& state);

// Copies the message into the account's mailbox; the copy shares the file.
// The copy's callid is the source's (keep_call_id) or "source#user".
int copy_message(int user, int message, bool keep_call_id) REQUIRES(ctrl_run_mutex);
// Whether the announcement offers the owner's cell phone to this caller
// (number in global form).
bool mailbox_offers_cell(int domain, int user, const str& caller) REQUIRES(ctrl_run_mutex);

// The owner's extension column and the owner domain's column.
str mailbox_extension_value(const mailbox& view, extensions_col column) REQUIRES(ctrl_run_mutex);
str mailbox_domain_value(const mailbox& view, domains_col column) REQUIRES(ctrl_run_mutex);
// An APP line to the system log and the owner domain's log.
void mailbox_log(const mailbox& view, int level, const str& text) REQUIRES(ctrl_run_mutex);
