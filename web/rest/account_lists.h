// The lists behind an account's own pages, /rest/domain/<d>/account/<a>/list/
// <list text>: the choices of the select boxes (languages, time zones, hold
// music, locations, melodies, service flags, conference rooms), the tables the
// pages show (address book, locations, synchronised contacts, scheduled
// conferences, identity, greetings) and the page actions posted to the same
// path (deleting locations or a conference, saving a user page's form).
// Control half, ctrl_run_mutex held; nothing is kept between requests.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// The list text cut at runs of ',': word 0 the list name, then its
// parameters; no word is empty.
std::vector<str> account_list_words(const str& list_text);

// call.args[0] is the list text; call.domain and call.account the path's.
void rest_account_list(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
