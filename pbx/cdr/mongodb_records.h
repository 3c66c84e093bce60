// The record of a whole call as one document in a MongoDB collection: the
// "cdr" row with its legs, segments and recordings in BSON, sent as an
// unacknowledged insert (OP_MSG with moreToCome: the server answers
// nothing). One connection per server address, shared by every destination
// naming it, with request ids counting up over the life of the process.
// Records made while a server cannot be reached wait, up to
// max_waiting_mongodb_records per server, and go out in order once it is
// found again: by the next record, or by the main loop trying again every
// few seconds while records wait. ctrl_run_mutex held; the main loop serves
// the sockets.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Records held for a server while it cannot be reached; more are lost (and
// logged) rather than growing without end while a server is away.
constexpr int max_waiting_mongodb_records = 1000;

// Builds the record of the "cdr" row and sends it to database.collection
// at host (an address text) and port.
void mongodb_cdr(int domain, int cdr_row, const str& host, int port, const str& database, const str& collection)
    REQUIRES(ctrl_run_mutex);
// A "mongodb" entry's address (host[:port][/database[/collection]], with
// {domain} standing for the domain's name) to mongodb_cdr.
void mongodb_destination(int domain, int cdr_row, const str& address) REQUIRES(ctrl_run_mutex);

// The BSON document of the "cdr" row.
str mongodb_cdr_document(int cdr_row) REQUIRES(ctrl_run_mutex);
// The wire frame: length, request id, 0, opcode, then the body.
str mongodb_message(int32_t request_id, int32_t opcode, const str& body);
// The body of an unacknowledged insert of one document.
str mongodb_insert_body(const str& database, const str& collection, const str& document);

// The main loop's part: the connections' sockets for the next wait, then
// serving what it found (connects completing, queued output, a close).
void watch_mongodb_connections() REQUIRES(ctrl_run_mutex);
void serve_mongodb_connections() REQUIRES(ctrl_run_mutex);

// Records waiting for the server "host:port", for tests.
int mongodb_waiting_records(const str& key) REQUIRES(ctrl_run_mutex);
