// Distinguished names of the directory (RFC 4514): the base of a domain
// ("dc=" per label of its name), an entry's name under it ("cn=" with the
// entry's name escaped), and the reading of a base a client names back.
// Plain functions; no lock.
#pragma once
#include "core/string/str.h"

// The value escaped for an attribute value of a DN (RFC 4514 2.4).
str ldap_escape_dn_value(const str& value);

// "dc=example,dc=test" for the domain name "example.test"; empty labels are
// left out.
str ldap_domain_base(const str& domain_name);

// "cn=<name>,<base>".
str ldap_entry_dn(const str& name, const str& base);

// Whether dn names an entry directly under base ("cn=<value>,<base>", the
// base compared without regard to ASCII case or blanks around its parts);
// then name holds the value, unescaped.
bool ldap_entry_of_dn(const str& dn, const str& base, str& name);
