// The trunk and registration actions of the forms: a trunk saved from its
// edit form or its text, deleted from its edit page or the trunk list, its
// registration started again; a registration added to an account by hand.
// Saving and reading trunks belong to the trunks' administration above the
// web layer, reached through trunk_form_hooks (installed by the wiring).
// ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

struct trunk_form_duties {
    // Saves the posted trunk form; false when refused (the reason is in the
    // session's variables). A new trunk's id goes into the form's "trunk".
    bool (*save_trunk)(session& web_session, std::map<str, str>& form) = nullptr;
    // The edit page's variables of the trunk.
    void (*load_trunk_variables)(session& web_session, const str& trunk) = nullptr;
    // Applies a trunk text to a trunk of the session's domain; false when
    // refused.
    bool (*import_trunk_text)(int trunk, const str& text, session& web_session) = nullptr;
};
extern trunk_form_duties trunk_form_hooks;

// "addtrunk": the edit form saved, the page then shows the trunk.
void add_trunk_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// "deletetrunk": the trunk "trunk" of the domain deleted from its page.
void delete_trunk_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// "savetrunk": the trunk "trunk" set from the posted "text".
void save_trunk_text_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// "trunkdel": the trunk the field names deleted from the list.
void trunk_list_delete_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// "trunkreg": the engine registers the trunk the field names again.
void trunk_reregister_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// "addreg": a binding of the open account to the posted "contact" (an
// "http"/"https" address: a subscription to its call states instead).
void add_registration_form(http_request& connection) REQUIRES(ctrl_run_mutex);
