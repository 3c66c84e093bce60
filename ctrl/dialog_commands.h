// The commands with which the call logic decides about and drives call legs:
// the answer to a new dialog's policy question, trunk credentials, starting
// an outgoing leg (SIP or media only), codecs, the state of a leg and the
// identity shown to it. Builders decide nothing and never fail; each posts
// one command. Run with ctrl_run_mutex held (the state builder reads and
// writes the leg's row).
#pragma once
#include <optional>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// "true" or "false".
str bool_text(bool flag);
// The proof that goes with a command naming a leg by its engine key: the
// leg's SIP Call-ID, which the engine compares with what the slot holds;
// empty for a key that names no leg here.
str leg_proof(const str& key) REQUIRES(ctrl_run_mutex);
// The proofs of several keys, by position; none at all when no key names a
// leg here.
std::vector<str> leg_proofs(const std::vector<str>& keys) REQUIRES(ctrl_run_mutex);

// Setting max_call_duration, replaced by the domain's own "max_call_duration" when that is
// above 0; seconds.
int get_max_call_duration(int domain) REQUIRES(ctrl_run_mutex);

// SetDialogPolicy: an admitted caller carries its credentials (each written
// even when empty), whether it is a trunk, its domain and the longest call;
// a refused one only Found "false".
void send_set_dialog_policy(bool admitted, bool trunk, int domain, const str& call_id, const str& trusted,
                            const str& realm, const str& user, const str& password) REQUIRES(ctrl_run_mutex);

// SetDialogCredentials: the engine answers the far end's challenges to its
// in-dialog requests with them.
void send_set_dialog_credentials(const str& call_id, const str& user, const str& password);

// Everything an outgoing SIP leg is started with. Texts left empty and flags
// left false are not written, except the ones the engine always reads.
struct start_dialog_request {
    int domain = 0;
    str call_id;  // the new dialog's SIP Call-ID
    str trunk;
    str registration;
    str other_side;  // the key of the leg it will be joined to
    bool secure = false;
    str user;
    str password;
    str uri;
    str from;
    str to;
    str outbound_proxy;
    str ppi;
    str pai;
    str rpi;
    str privacy;
    str pcv;
    str alert_info;
    str picture;
    str diversion;
    bool accept_redirect = false;
    str codecs;
    bool codec_lock = false;
    str dtmf_mode;
    str user_header;
    bool disa = false;
    // Absent for a call that came with none.
    std::optional<int> max_forwards;
};
void send_start_dialog(const start_dialog_request& request);

// StartDialog for a port that only sends media (a multicast page).
void send_start_dialog_media(int domain, const str& call_id, const str& media_destination,
                             const str& display_name, const str& codec) REQUIRES(ctrl_run_mutex);

// SetCodecs: the DTMF mode is a fixed word and goes unescaped.
void send_set_codecs(const str& call_id, const str& codecs, bool codec_lock, const str& dtmf_mode)
    REQUIRES(ctrl_run_mutex);

// What SetDialogState asks of a leg besides its state code.
struct dialog_state_request {
    str prompts;  // a prompt list, resolved here
    bool loop = false;
    bool alert = false;  // report the end of the list
    bool cache = false;
    str conference;
    int code = 0;
    str reason;
    str picture;
    bool moderator = false;
};
// SetDialogState for the leg row leg (0: none, for refusing a call before it
// has a leg) under the engine key call_id. The row is brought in step first:
// a 2xx stamps its connect time once and connects a leg that was not yet
// connected, a 101 to 199 sets it ringing ("ringback" on the leg the call
// came in on, else "alerting"). A leg already "terminated" keeps that state.
void send_set_dialog_state(int leg, const str& call_id, const dialog_state_request& request)
    REQUIRES(ctrl_run_mutex);

// SetDialogCID: the identity of the party the leg now talks to.
void send_set_dialog_cid(const str& call_id, const str& caller_id) REQUIRES(ctrl_run_mutex);
