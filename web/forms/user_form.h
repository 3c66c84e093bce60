// The user pages' form saver: the REST "saveform" action hands over one
// posted form of the user pages with the domain and account it works for
// (both as decimal texts, checked by the caller). The first action field the
// form holds decides what is done; nothing is answered here.
// ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Address book entries (delete, white and black list, add or change one of
// the account's own, search), voicemail and recording deletion, a scheduled
// conference, an instant message to colleagues and the account's location.
void save_form_data(http_request& connection, const std::map<str, str>& form, const str& domain,
                    const str& account) REQUIRES(ctrl_run_mutex);
