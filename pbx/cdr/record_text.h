// The text forms of a leg's record: the time texts every form shares, the
// line of a record file with its header and file name, and the plain TCP
// line built from the template of setting cdr_format. Nothing here keeps
// state between calls. ctrl_run_mutex held where accounts are looked up.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class atimestamp;
struct leg_record_values;

// The wall clock the record forms read; tests point it at their own.
extern atimestamp (*record_clock)();

// The local time of the moment in the zone as 14 digits, 20210303090507; an
// empty or unknown zone is GMT.
str format_time_digits(int64_t unix_time, const str& zone);
// The same as "2021-03-03 09:05:07"; empty for the time 0.
str format_cdr_date_time(int64_t unix_time, const str& zone);
// The whole seconds of a record time text: the digits before its ".".
int64_t record_seconds(const str& time_text);
// A record time text in milliseconds: the seconds, and the digits after
// the "." as milliseconds ("5" and "005" both 5); 0 for an empty text.
int64_t record_milliseconds(const str& time_text);
// (milliseconds + 500) / 1000 in decimal; an empty text counts as 0.
str rounded_seconds(const str& milliseconds);
// Hours without padding, minutes and seconds with two digits: 1:02:05.
str hours_minutes_seconds(int seconds);

// The value right-aligned in width columns, cut to its last width
// characters when longer; width 0 leaves it alone.
str align_right(const str& value, int width);

// The value without control bytes (below 0x20, and DEL), except those named
// in keep: a party's user part is percent-decoded, so an outside caller can
// put a line break into it, which would add a record of its own making to a
// line-based record or make an XML record unreadable.
str without_control_bytes(const str& value, const char* keep = "");
// The user part of a name-address; the domain's word for "anonymous" when
// the value or its user part is empty. with_host adds "@" and the host.
str cdr_party_user(int domain, const str& name_addr, bool with_host) REQUIRES(ctrl_run_mutex);
// How a party reads in the record file: the display name with the number in
// parentheses, the number alone (a number of the domain or a phone number),
// number "@" host, or the domain's word for "anonymous".
str record_party_text(const str& name_addr, int domain) REQUIRES(ctrl_run_mutex);

// The record file's line for the leg, with CR LF; empty for domain 0. The
// fields are joined by setting cdr_field_seperator; a field holding the
// separator, a quote, CR or LF is quoted as RFC 4180 asks, every other
// field is written as it is.
str cdr_text_line(const leg_record_values& values) REQUIRES(ctrl_run_mutex);
// The header line of a new record file, with CR LF.
str cdr_header_line();
// The file name for the current moment from the template: $c "cdr", $m the
// domain's name, $d the local date (8 digits), $h the local hour, $$ "$";
// any other "$" pair is dropped.
str expand_cdr_file_name(const str& name_template, const str& domain_id, const str& zone) REQUIRES(ctrl_run_mutex);
// The local time words of format_local_time, filled once: an empty text is
// filled for now in the zone, a filled one left alone.
void fill_local_time_words(str& words, const str& zone);
// The name a record file may have: inside the folder "cdr/" of the working
// directory ("cdr/" is put in front of a name outside it); empty for a name
// that is empty or climbs out with "..".
str confine_record_file(const str& name);
// Appends the line to the file, the header line first when the file is
// missing or empty; false when the name is empty or the write failed.
bool append_cdr_file(const str& name, const str& line);

// The plain TCP line of setting cdr_format for the leg, with CR LF; logs the
// template first.
str cdr_format_line(const leg_record_values& values) REQUIRES(ctrl_run_mutex);
