// The identifiers this server gives its transactions and dialogs: every Via
// branch and every tag is drawn from the system's random source, so that
// nobody who sees a message can compute the next one. What must come again
// is looked up where it was kept, never computed anew: the branch of a CANCEL
// or of the ACK of a failed INVITE is its INVITE's, and a request answered
// outside any dialog gets the To tag its earlier copy got. Also the reading
// of one Via parameter.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

class str;
class sip_message;

// A fresh tag: 16 characters of random_string (over 80 random bits).
str new_tag();
// The Via branch of a request about to go out, as ";branch=z9hG4bK-..."
// followed by 32 random characters; an ACK of a failed INVITE or a CANCEL
// (invite_ack set) takes the branch of its INVITE (Call-ID, From tag and
// CSeq number) from the INVITE's transaction record, and a fresh one only
// when no record is left.
str request_branch(const sip_message& request) REQUIRES(srv_run_mutex);

// The To tag of the answers to a request outside any dialog: the tag given
// to the same transaction (Call-ID, From tag, top Via, CSeq and method)
// within the last answer_tag_keep_ms, else a fresh one, kept from then on.
// A repeated request then gets the tag its first copy got (RFC 3261 8.2.6.2,
// 8.2.7) however it was answered. At most answer_tag_limit are kept, the
// oldest dropped first.
str answer_tag(const sip_message& request) REQUIRES(srv_run_mutex);
// Sets the request's To tag to answer_tag.
void tag_answer(sip_message& request) REQUIRES(srv_run_mutex);
// The transaction time of an INVITE answered without state (64*T1).
constexpr int answer_tag_keep_ms = 32000;
constexpr int answer_tag_limit = 20000;
// Drops every kept answer tag (tests, restarts of the engine state).
void clear_answer_tags() REQUIRES(srv_run_mutex);

// The value of the named parameter (name compared ignoring ASCII case) of one
// Via value, trimmed and unquoted; empty when absent or written without value.
str get_via_parameter(const str& via, const str& name);
