// The include keywords of the button profile pages: the key tables of the
// profile a page chose ("button_show", "button_show2") or of the session's
// account ("button_user", "button_user2", "button_user3"), which profile
// the account uses ("button_profile_name"), the domain's profiles
// ("button_list") and one profile as CSV ("button_profile_txt"). A profile
// named by the request is shown only to its own domain. Each appends at
// most one text to the page and returns 0. ctrl_run_mutex held.
#pragma once
#include <list>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// How a key-type definition ("type=label=extra", words 2 on) becomes the
// line the type select offers.
enum class key_type_form {
    show,         // label translated, extra text kept
    show_decoded, // label form-decoded, extra text kept
    user,         // label translated
    user_decoded, // label form-decoded
    user_marked,  // label form-decoded, a missing one a "#page type" reference
};
// The key lines of the definitions in include words 2 on; word 1 is the
// page whose dictionary translates the labels.
std::list<str> key_type_lines(http_request& request, const str& include_text, key_type_form form)
    REQUIRES(ctrl_run_mutex);

template <key_type_form form>
int ssi_button_keys(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_button_profile_name(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// Word 1: the page that edits one profile.
int ssi_button_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_button_profile_txt(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
