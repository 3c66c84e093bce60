// What a forwarding destination or a cell phone may be: a number as people
// type it, or a SIP address. The routing reads any other text as a name to
// dial, which nothing answers, so the faces that store these columns refuse
// it in words instead of keeping it.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A number: an optional leading "+", digits (at least one), "*" and "#",
// with the blanks, dashes, dots, slashes and brackets people write between
// digit groups.
bool is_dialled_number(const str& text);
// user@host with an optional "sip:" or "sips:" before it (or "tel:" and a
// number): the user part in the characters a SIP URI allows, the host a
// domain name, an IPv4 address or a bracketed IPv6 address, with an
// optional port.
bool is_sip_address(const str& text);
// The columns of an extension that name where calls go: the forwards and
// the cell phones.
bool is_forward_column(const str& column);
// Why the value may not be stored in such a column; empty when it may. An
// empty value switches the forward off. The cell phones are a blank-
// separated list, each checked.
str forward_target_refusal(const str& column, const str& value);
// A forward as the calls follow it: a SIP address of an account of the
// domain ("sip:42@pbx.example.test", "42@pbx.example.test", any name the
// domain carries, with or without a port) becomes that account's name, so
// that it rings the account as its number does; anything else is read as a
// phone number of the domain (normalize_phone_number). Every reader of a
// stored forward and every check of one against the dial plan goes through
// this.
str forward_target_number(int domain, const str& stored) REQUIRES(ctrl_run_mutex);
