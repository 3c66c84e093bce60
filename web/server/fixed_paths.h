// The requests the router answers before it parses parameters, without a
// session: robots.txt and favicon.ico, the files of "tftp/" that phones
// fetch, images kept with the recordings, letter bar charts, web files below
// a directory, the public call-button page and the guard against requests
// that would loop back. Names from the request are checked twice: as names
// (is_safe_file_name) and, where a file is opened, by the real path the
// file has. ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct routed_request;

// Files of "tftp/" from this size on are streamed from disk in pieces;
// smaller ones are read whole and sent in one write.
constexpr int64_t tftp_stream_bytes = 240000;

// Answers the request when it is one of these paths: true when it is
// finished, false when the router goes on with its parameter parsing.
bool serve_fixed_path(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);

// The router's "404 Not Found" page: a missing file, or a feature that is
// not there.
void answer_file_not_found(http_request& connection) REQUIRES(ctrl_run_mutex);

// Opens folder + name for reading when it is a regular file whose real path
// lies inside the folder's real path (no "..", no symbolic link leading
// out); -1 otherwise. status, when given, receives the open file's status.
int open_confined_file(const str& folder, const str& name, struct stat* status = nullptr);
// Reads up to size bytes from an open file, as many as it gives; empty on an
// error or when size is not positive.
str read_descriptor(int fd, int64_t size);
