// Telephone number forms. Numbers are stored and routed in the global form
// ("+", country code, national number); a domain's "country_code" and
// "area_code" turn dialled numbers into it and global numbers back into what
// the domain's users dial and read. Numbers of five characters or fewer are
// internal (extensions, star codes) and pass through unchanged.
#pragma once

class str;

// Digits of the country code of a global number (ITU-T E.164), looked up by
// its first two digits; 0 for a text that is not "+" and two digits.
int country_code_length(const str& number);

// A dialled or received number of a domain's user in global form, or the
// number unchanged when it is global already, short, not all digits, or the
// domain's plan cannot place it. Reads the domains table (control half).
str to_global_format(int domain, const str& number);
// The same with a plan given directly: a country code ("1", "49"), an area
// code ("-" for a plan without area codes) and the number. Reads no table,
// so the engine half's trunk code may call it with a trunk's codes.
str convert_to_global_format(const str& country_code, const str& area_code, const str& number);
// A global number as the domain's users dial it.
str to_local_format(int domain, const str& number);
// A global number for display to the domain's users, grouped with dashes.
str format_phone_number(int domain, const str& number);
