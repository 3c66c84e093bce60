// The host name check of a TLS client (RFC 6125): which names of a
// certificate count, and whether one of them stands for the host the client
// meant to reach.
#pragma once
#include "core/string/str.h"

// Whether the certificate name c stands for the host h: equal ignoring ASCII
// case, or c is "*." and at least two further labels, and h is exactly one
// non-empty label in front of those. Nothing matches an empty host.
bool match_peer_name(const str& c, const str& h);

// The certificate name that matches host (or alt_host when that is not
// empty), from the subject Name content and the Extensions element of an
// end-entity certificate; empty when none does. The DNS names of
// subjectAltName count; the commonName values only when there is no DNS
// name. A host that is an IP address matches only an iPAddress entry (or,
// without any subjectAltName, an equal commonName). tried gets every name
// looked at, joined with blanks, for the log.
str certificate_name_for_host(const str& subject, const str& extensions, const str& host, const str& alt_host,
                              str& tried);
