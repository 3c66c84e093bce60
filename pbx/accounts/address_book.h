// The address books: "adrbook" holds each domain's common book (rows with an
// empty "user") and each account's personal one; the memory-only
// synced_contacts holds what the contact synchronisation clients bring in.
// Listings as HTML rows and as JSON, the loader of the edit form, and the
// store of one synchronised contact. Every text from a row is escaped for
// the place it goes.
#pragma once
#include <map>

#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"

// The search text (already lower case) occurs in the value made lower case;
// an empty search matches everything, an empty value only an empty search.
bool search_match(const str& search, const str& value);

// A listing takes the domain's common entries when by_domain, else the
// account's own. It holds the limit (below 1: 10) entries with the smallest
// keys (the number as typed, else the stored one), one per key, the row with
// the highest id winning, in ascending key order.

// "<tr>...</tr>\r\n" per entry. Selection boxes unless the common book is
// shown to an account; call icons whenever an account is given; the key
// links to link_page with "?adrbook=" and the row id when a page is given.
str adrbook_html(int domain, int account, const str& search, int limit, bool by_domain, const str& link_page)
    REQUIRES(ctrl_run_mutex);
// The same selection as one JSON array of the stored (normalised) values.
str adrbook_json(int domain, int account, const str& search, int limit, bool by_domain) REQUIRES(ctrl_run_mutex);
// The synchronised contacts, selected as above ("?syncedcontacts=" links); no
// selection boxes, a call icon when an account is given.
str synced_contacts_html(int domain, int account, const str& search, int limit, bool by_domain,
                         const str& link_page) REQUIRES(ctrl_run_mutex);

// Fills the edit form of the entry whose id the text gives into variables:
// "adrbook" (the text itself), "first", "last", "number", "mobile", "speed",
// "type", "cmc", "comment". Only an entry of that domain and owner (account
// 0: the domain's common book) is loaded; any other id, like a missing one,
// gives an empty form.
void adrbook_fields(std::map<str, str>& variables, int domain, int account, const str& entry) REQUIRES(ctrl_run_mutex);

// Stores the contact of the account (ids as decimal text) under its first
// and last name, or replaces the numbers of the one stored so. A contact
// without either name is not stored (false).
bool save_synced_contact(const str& domain, const str& account, const str& first, const str& last,
                         const str& number, const str& number2, const str& mobile) REQUIRES(ctrl_run_mutex);
