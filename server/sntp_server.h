// The SNTP server (RFC 4330): answers each time request from the wall clock
// at once, keeping no state, through the socket of the request's IP version.
// Off unless setting ip_ntp_port holds a port. Also the wall-clock reader unix_time.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

class str;
class udp;
class ip_port;
class atimestamp;

// Bound once by open_sntp_ports and open for the life of the process; the
// control main loop reads their datagrams and hands them to sntp_input.
extern udp& sntp_socket4;
extern udp& sntp_socket6;

// Before the threads start: when setting ip_ntp_port is a port number (1 to 65535),
// binds sntp_socket4 on the IPv4 any address (when IPv4 is on) and
// sntp_socket6 on the IPv6 any address, IPv6 only (when IPv6 is on).
void open_sntp_ports();
// Answers one request. Requests shorter than 48 bytes
// or of a mode other than client get no answer.
void sntp_input(const str& datagram, const ip_port& source) REQUIRES(ctrl_run_mutex);

// The 48-byte reply to a request at a wall-clock moment, with the reference
// identifier's four bytes; empty when the request gets no answer.
str sntp_reply(const str& request, const atimestamp& now, const str& reference_id);
// The eight NTP timestamp bytes of a wall-clock moment.
str sntp_timestamp(const atimestamp& moment);

// The wall clock that replies carry; tests point it at a clock of their own.
extern atimestamp (*sntp_clock)();

// Seconds since 1970 from the system clock.
int unix_time();
