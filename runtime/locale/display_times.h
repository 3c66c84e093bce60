// Times and durations as the lists of pages, reports and notices show them:
// one form for every place that shows a call, a message or a recording, so
// that a call reads the same on a page and in a mail. Pure text work; the
// zone look-ups take the zone table's own mutex.
#pragma once

class str;

// A stored wall-clock time stamp ("seconds.milliseconds", only the seconds
// count; no digits is the start of 1970) as a local date and time in the
// zone. A zone whose "ampm" is "12" gives the 12-hour clock (5:05P); else
// the language "de" (exactly) gives the dotted day-first form and any other
// the slashed year-first form.
str format_date_time(const str& stamp, const str& zone, const str& language, bool with_year, bool with_seconds);
// Minutes and seconds below an hour ("00:59"), else hours too ("1:02:05");
// empty for an empty text, "00:00" for a text without digits.
str format_duration(const str& seconds);
