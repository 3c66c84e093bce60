// A tenant domain's log settings as its administrator writes them: blank-
// separated items "name=value" (column "log_level" of "domains"), naming the
// recent-line count of the domain's log and the level of its categories.
// Applied when the domain's log form is saved and for every domain at start.
#pragma once
#include "core/string/str.h"

// The most recent lines a domain's log keeps, whatever its text asks for.
constexpr int max_domain_log_length = 500;

// "length" sets how many lines the domain's log keeps (0 to
// max_domain_log_length); "general", "sip", "media", "app", "email",
// "webserver", "register", "snmp", "trunk", "soap", "tftp", "webclient",
// "pstn", "tls", "ldap", "config" and "lync" set the level of their
// category. Other names are ignored, as is a domain id below 1, which would
// name the system's own log. The PACKETS category is set to 5, as the
// system log's is, so that the SIP messages the packet log's switches let
// through reach the domain too.
void set_domain_log_levels(int domain, const str& text);
