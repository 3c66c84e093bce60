// The JSON actions of the administration client: a POST whose body is a JSON
// object with the member "action". The router hands the body over with the
// reply preset to 200 "Ok" and an empty body; the action fills the reply,
// which the router sends as "application/json". Every action follows the
// level of the request's own session. ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class json;

// Picks the action's handler by its exact word; an unknown or missing word,
// or a body that is not a JSON object, gets 404 "Not Found". The session
// type the router passes says whether the peer is a trusted one; the actions
// go by the bound session alone.
// The words of the actions, in their order.
std::vector<const char*> json_action_words();
void handle_json_action(http_request& connection, int session_type, const str& body, int& status, str& reason,
                        str& reply) REQUIRES(ctrl_run_mutex);

// The dictionary: one entry's English text and its translation in the
// session's language, and the storing of a translation (administrators).
void json_dict_load(http_request& connection, const json& request, int& status, str& reason, str& reply)
    REQUIRES(ctrl_run_mutex);
void json_dict_save(http_request& connection, const json& request, int& status, str& reason, str& reply)
    REQUIRES(ctrl_run_mutex);
// The lists: trunks of the session's domain with their state, trunk names
// for a choice, domain names (administrators) and hold-music sources.
void json_load_trunks(http_request& connection, const json& request, int& status, str& reason, str& reply)
    REQUIRES(ctrl_run_mutex);
void json_list_trunks(http_request& connection, const json& request, int& status, str& reason, str& reply)
    REQUIRES(ctrl_run_mutex);
void json_load_domains(http_request& connection, const json& request, int& status, str& reason, str& reply)
    REQUIRES(ctrl_run_mutex);
void json_load_mohs(http_request& connection, const json& request, int& status, str& reason, str& reply)
    REQUIRES(ctrl_run_mutex);
