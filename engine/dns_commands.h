// The control half's DNS questions, answered by the engine's resolver: each
// DNSRequest gets exactly one DNSResponse, at once from the cache or once the
// resolver has finished. The questions waiting for the resolver are kept
// here under srv_run_mutex; the handler runs on the engine timer thread, the
// resolver's callback on the SIP thread or the engine timer thread.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// Questions waiting for the resolver at most; one more is answered empty at
// once (with a log line), so that a stuck resolver cannot grow the table.
constexpr int max_dns_questions = 4096;

// Handler of DNSRequest (Adr, Type, Arg). An empty Adr is refused by the
// resolver and gets no answer; any other gets one DNSResponse carrying Adr,
// Type ("a" when absent) and Arg as received.
void soap_dns_request(const dns_request_command& command) REQUIRES(srv_run_mutex);

// The resolver's record type for a Type text: "aaaa", "srv" and "naptr" name
// theirs, any other text (compared byte-exactly) is A.
int dns_record_type(const str& type);

// Questions that wait for the resolver (tests, reports).
int dns_questions_waiting() REQUIRES(srv_run_mutex);
