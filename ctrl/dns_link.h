// DNS through the engine: the control half has no resolver, so its network
// clients (the SMTP sender, the HTTP client, the plain text sender) ask the
// engine's with DNSRequest and receive DNSResponse later. Arg carries a tag
// and the asking client's key, by which the answer finds its way back; the
// pending state is the client's own dns_waiting and its entry in its map.
// Everything here runs under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// The routing tags, each with its blank: the key of the client follows it.
extern const char* const dns_tag_email;        // "email ", keyed by the SMTP server text
extern const char* const dns_tag_webclient;    // "wc ", keyed by scheme, host and port joined by colons
extern const char* const dns_tag_plainclient;  // "pc ", keyed by "host:port"

// How an answer reaches the clients of one kind: the receiver finds the
// client by its key in its own map and hands it the answer; a key it no
// longer holds is ignored. The clients live above this layer, so the
// start-up wiring installs the receivers; while one is unset, answers for
// its kind are dropped with a log line.
using dns_answer_receiver = void (*)(const str& key, const str& type, const str& host, const str& result);
struct dns_answer_receivers {
    dns_answer_receiver email = nullptr;
    dns_answer_receiver webclient = nullptr;
    dns_answer_receiver plainclient = nullptr;
};
extern dns_answer_receivers dns_answer_hooks;

// Sends DNSRequest: Adr the host, Type the record type (left out when
// empty), Arg the routing text, each escaped. Nothing waits here.
void send_dns_request(const str& host, const str& routing, const str& type) REQUIRES(ctrl_run_mutex);

// Handler of DNSResponse: routes Type, Adr and Result by the tag of Arg to
// its kind's receiver with the rest of Arg as the key. An unknown tag or an
// empty key is dropped without a log line.
void soap_dns_response(const dns_response_message& message) REQUIRES(ctrl_run_mutex);

// A client's waiting-for-DNS state, and the rule every client applies to
// its answers: an address connects; an empty A answer asks again for AAAA
// under the same host and routing text; an empty AAAA answer gives up.
class dns_waiting {
public:
    enum class step {
        ignored,      // not waiting, or an answer to another question
        connect,      // address holds the server's address
        asked_again,  // the AAAA question is on its way
        failed,       // the host has no address
    };

    // Starts waiting and asks for the host's A record. An empty host is not
    // asked (the engine answers no empty name): false, and no waiting.
    bool ask(const str& host, const str& routing) REQUIRES(ctrl_run_mutex);
    // What the client does with one answer; only an answer of the type
    // asked last, for the host asked, counts.
    step answer(const str& type, const str& host, const str& result, str& address) REQUIRES(ctrl_run_mutex);
    bool waiting() const { return !asked_type.empty(); }
    // The client connected or was reset: later answers change nothing.
    void stop() { asked_type.clear(); }

private:
    str asked_host;
    str routing_text;
    str asked_type;
};
