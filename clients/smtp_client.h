// The SMTP client: one email_client per mail server text, each delivering
// its queue front to back, one e-mail per connection (greeting, EHLO,
// STARTTLS or TLS from the first byte, AUTH PLAIN or LOGIN, MAIL FROM, RCPT
// TO, DATA, QUIT). A refused attempt puts the e-mail back at the end of the
// queue; the tenth refusal drops it. Connections that never reach the server
// back off (30 s doubling up to 10 min) without charging the e-mail. The
// main loop serves the sockets (watch_email_clients, serve_email_clients),
// the engine's DNS answers arrive through smtp_dns_answer, and the attempt
// timer runs on the control timer queue. Everything runs with ctrl_run_mutex
// held.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "clients/email_address.h"
#include "core/string/str.h"
#include "ctrl/dns_link.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"

class tls;

// One queued e-mail. envelope: the sender's pair first (kind "from" in any
// case), then one pair per recipient, each address in angle brackets. text:
// everything after the header block, CR LF line ends, sent byte for byte.
struct email {
    str text;
    str message_id;  // made at the first attempt, "<...@host>"
    std::vector<std::pair<str, str>> envelope;
    email_headers headers;
    int tries = 0;
    int domain = 0;
};

// How far an attempt got.
enum smtp_state : int {
    smtp_idle = 0,
    smtp_resolving = 1,
    smtp_connecting = 2,
    smtp_greeting = 3,
    smtp_ehlo_sent = 4,
    smtp_ehlo_repeated = 5,
    smtp_starttls_sent = 6,
    smtp_tls_ehlo_sent = 7,
    smtp_auth_sent = 8,
    smtp_envelope_sent = 9,
    smtp_data_sent = 10,
    smtp_message_sent = 11,
    smtp_quit_sent = 12,
};

struct email_client {
    email_client();
    ~email_client();
    email_client(const email_client&) = delete;
    email_client& operator=(const email_client&) = delete;

    // Kept from attempt to attempt for the client's life.
    str auth_mechanism;
    bool starttls_offered = false;
    // Set anew for every attempt.
    bool tls_active = false;
    std::unique_ptr<tls> tls_session;
    str server;
    tcp::connection connection;
    str user;
    str password;
    str tls_mode;
    str address;
    int port = 0;
    std::deque<email> queue;
    int state = smtp_idle;
    str input;
    timeout timer;
    // AUTH LOGIN prompts answered in this attempt.
    int login_answers = 0;
    // The next envelope pair the attempt sends.
    size_t envelope_position = 0;
    // The server took the message of this attempt; a later time-out or close
    // charges nothing.
    bool accepted = false;
    // Backing off after an attempt that never reached an SMTP answer.
    timeout retry_timer;
    int retry_pause_ms = 0;
    dns_waiting dns;
    // Connections of delivered e-mails whose QUIT is still being answered:
    // read and dropped until the server closes them, so the next e-mail
    // need not wait for the goodbye.
    std::vector<tcp::connection> goodbyes;

    bool connecting() const { return state == smtp_connecting; }
    bool output_pending() const { return connection.output_pending(); }
    bool disposable() const { return state == smtp_idle && queue.empty() && !retry_timer.pending(); }
};

// Keyed by the server text: a host name, an IPv4 address or a bracketed IPv6
// address, optionally ":" port.
std::map<str, email_client>& email_clients() REQUIRES(ctrl_run_mutex);
// E-mails the servers accepted, and e-mails dropped (tenth refusal, or no
// room in the queue). Never reset.
int emails_sent() REQUIRES(ctrl_run_mutex);
int emails_failed() REQUIRES(ctrl_run_mutex);
// An e-mail that had a recipient but could not be queued (no mail server, no
// sender, an address that would break the envelope) failed as surely as a
// dropped one, and is counted with them.
void count_unqueued_email() REQUIRES(ctrl_run_mutex);

// Goodbyes kept per client; a server that never closes loses its oldest.
constexpr size_t max_goodbyes = 8;
// At most this many e-mails wait on one client; one more is dropped and
// counted as failed, so a dead server cannot make the queue grow without end.
constexpr size_t max_queued_emails = 10000;

// Seams for tests: the attempt time-out and the first back-off pause (it
// doubles per attempt up to 20 times the first, 30 s and 10 min in service).
extern int smtp_attempt_timeout_ms;
extern int smtp_retry_pause_ms;

// Appends a copy of the e-mail without its internal header pairs and starts
// an attempt when the client is idle; false when the queue is full.
bool queue_email(email_client& client, const email& message) REQUIRES(ctrl_run_mutex);
void smtp_start(email_client& client) REQUIRES(ctrl_run_mutex);
void smtp_connected(email_client& client) REQUIRES(ctrl_run_mutex);
void smtp_input(email_client& client, const str& bytes) REQUIRES(ctrl_run_mutex);
void smtp_closed(email_client& client) REQUIRES(ctrl_run_mutex);
void smtp_dns_result(email_client& client, const str& type, const str& host, const str& address)
    REQUIRES(ctrl_run_mutex);
void smtp_timeout(const str& server) REQUIRES(ctrl_run_mutex);
// The DNS dispatcher's receiver for answers tagged "email": key is the
// server text.
void smtp_dns_answer(const str& key, const str& type, const str& host, const str& result) REQUIRES(ctrl_run_mutex);

// The main loop's part: state every client's socket before the wait and
// remove the finished clients ("Closing connection %s"); serve what the
// wait found ready.
void watch_email_clients() REQUIRES(ctrl_run_mutex);
void serve_email_clients() REQUIRES(ctrl_run_mutex);

// The DATA of a message as sent, up to and with the ending ".": its headers
// (internal "-" ones and any Date, Message-ID, MIME-Version or
// Content-Length left out), then the date, the Message-ID and MIME-Version
// given here, a blank line and the text, dot-stuffed.
str smtp_message_text(const email& message, const str& date, const str& message_id);
// One header line without its line end: "Name: value" when the value is plain
// and short, else RFC 2047 Q-encoded words folded before 72 columns, never
// inside a UTF-8 character.
str encode_header(const str& name, const str& value);
// The address of an envelope pair in angle brackets, taken out of a
// display-name form when there is one.
str envelope_address(const str& value);
// The complete reply code of the reply lines at the front of input (cut from
// it), or 0 while the final line has not arrived; starttls_seen tells whether
// a STARTTLS capability line went past.
int parse_smtp_reply(email_client& client, bool& starttls_seen) REQUIRES(ctrl_run_mutex);
