// The zones offered to people and phones: the choice lists of web pages and
// the REST interface (HTML options, JSON objects, a JSON array of names), and
// one named value of a zone at a time for phone templates and other features
// (offsets and daylight-saving rules in each vendor's form, "ampm", ...).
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

// One parameter of the zone (ASCII case ignored): "gmt-offset",
// "dst-start-month", "dst-spa", "enum ...", an extra element such as "ampm"
// and so on. phone_address is the asking phone's address in byte form (for
// "ntp-adr"), may be empty. Empty for an unknown zone or parameter.
str get_parameter(const str& zone, const str& parameter, const str& phone_address);
