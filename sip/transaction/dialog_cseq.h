// CSeq counters of the dialogs the engine sends requests in, keyed by Call-ID
// and local tag. Dialog owners create and delete them; send_packet takes the
// number of every outgoing request from next_cseq. srv_run_mutex held.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

class str;

struct dialog_cseq {
    uint32_t next_number = 0;    // number of the dialog's next request
    uint32_t invite_number = 0;  // last INVITE's number, reused by ACK and CANCEL
    bool no_mirror = false;      // NOTIFY numbers are not reported to the control half
};

// RFC 3261 §8.1.1.5: a CSeq number stays below 2^31. Counters stop at this
// value instead of passing it.
constexpr uint32_t max_cseq_number = 0x7FFFFFFF;

// A new counter starts at a random number from 0 to 32767; an existing one is
// left as it is.
void create_dialog_cseq(const str& call_id, const str& tag, bool no_mirror) REQUIRES(srv_run_mutex);
// The number for a request of this method in the dialog, advancing the
// counter except for ACK and CANCEL. A dialog without counter gets a random
// number from 1 to max_cseq_number each time.
uint32_t next_cseq(const str& method, const str& call_id, const str& tag) REQUIRES(srv_run_mutex);
// The current number without advancing (the INVITE's for ACK and CANCEL);
// 0 without counter.
uint32_t get_dialog_cseq(const str& method, const str& call_id, const str& tag) REQUIRES(srv_run_mutex);
// Continues a dialog from a stored number (the CSeqLoad command). A number
// above max_cseq_number is refused and leaves everything unchanged.
bool load_dialog_cseq(const str& call_id, const str& tag, uint32_t number) REQUIRES(srv_run_mutex);
// Forgets the counter and always tells the control half (CSeqDelete).
void delete_dialog_cseq(const str& call_id, const str& tag) REQUIRES(srv_run_mutex);
int dialog_cseqs_size();
