// One named value of a zone at a time, for phone templates and other
// features: offsets and daylight-saving rules in each vendor's form, "ampm",
// the time server as a phone should ask it.
#pragma once

class str;

// One parameter of the zone (ASCII case ignored): "gmt-offset",
// "dst-start-month", "dst-spa", "enum ...", an extra element such as "ampm"
// and so on. phone_address is the asking phone's address in byte form (for
// "ntp-adr"), may be empty. Empty for an unknown zone or parameter.
str get_parameter(const str& zone, const str& parameter, const str& phone_address);
