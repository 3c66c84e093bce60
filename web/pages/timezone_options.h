// The zones offered to people: the choice lists of web pages and the REST
// interface (HTML options, JSON objects, a JSON array of names).
#pragma once

class str;
class session;
class atimestamp;

// The wall clock the lists show each zone's current time from. Tests point it
// at a fixed clock.
extern atimestamp (*timezone_list_clock)();

// A select element named after field, one option per zone in file order, the
// current value (the setting of that name, else the session's field) marked.
// A non-empty empty_label adds a first option of empty value with its text.
str get_timezone_options(session& web_session, const str& field, const str& empty_label, const str& language);
// The same choices as JSON objects joined by commas, without brackets, in
// name order, always led by the empty choice.
str get_json_timezone_options(session& web_session, const str& field, const str& empty_label,
                              const str& language);
// A JSON array of every zone name, in name order.
str get_timezone_list();
