// Telephone number forms. Numbers are stored and routed in the global form
// ("+", country code, national number); a numbering plan's country and area
// codes turn dialled numbers into it and global numbers back into what the
// plan's users dial and read. Numbers of five characters or fewer are
// internal (extensions, star codes) and pass through unchanged.
#pragma once

class str;

// Digits of the country code of a global number (ITU-T E.164), looked up by
// its first two digits; 0 for a text that is not "+" and two digits.
int country_code_length(const str& number);

// A dialled or received number in global form, or the number unchanged when
// it is short, not all digits, or the plan cannot place it (logged). The plan
// is given directly: a country code ("1", "49"), an area code ("-" for a plan
// without area codes) and the number; the engine half's trunk code calls it
// with a trunk's codes.
str convert_to_global_format(const str& country_code, const str& area_code, const str& number);
// A global number as the users of a plan dial it.
str convert_to_local_format(const str& country_code, const str& area_code, const str& number);
// A global number for display to the users of a plan, grouped with dashes.
str convert_to_display_format(const str& country_code, const str& number);
