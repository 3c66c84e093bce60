// The fixed date texts of the system: HTTP headers, web file lists and
// backups, the Date header of e-mail, and the blank-separated local time that
// features take apart field by field. English names, whatever the language.
#pragma once
#include <cstdint>

class str;

// "Sun" for 1, "Mon" for 2 ... "Sat" for 7; "Sun" for any other value.
str day_name(int day_number);
// "Jan" for 1 ... "Nov" for 11; "Dec" for any other value.
str month_name(int month);

// All take 64-bit seconds since 1970. The first three are in UTC.
// "Fri, 26 Feb 2016 10:11:53 GMT"
str http_date(int64_t unix_time);
// "Fri, 06 Feb 2016 10:11:53 GMT": the day always in two digits, as a SIP
// Date header must have it (RFC 3261 20.17).
str sip_date(int64_t unix_time);
// "Feb, 26 2016 10:11:53 GMT"
str file_date(int64_t unix_time);
// "Fri, 26 Feb 2016 11:11:53 +0100": the local reading in the zone with its
// offset (RFC 5322 3.3); a zone the table lacks reads as UTC, "+0000".
str mail_date(int64_t unix_time, const str& zone);
// "2016 02 26 10:11:53 6" in the zone: year, month, day, time of day and the
// day number 1 (Sunday) to 7.
str format_local_time(int64_t unix_time, const str& zone);
