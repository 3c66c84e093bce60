// What an IVR node with an application list does with an input: action items
// carried out at once (goto, bye, lang, cmc, set, dialplan, url) and the
// SOAP request IvrInput to every other item, an outside application's
// address; the answers of the application and of the action URL, which
// route the call, play files or hang up. Answers act only while the call is
// still at the node that asked. Runs with ctrl_run_mutex held.
#pragma once
#include "clients/http_client.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class ivrnode;

void ivrnode_run_application(ivrnode& view, const str& list, const str& input) REQUIRES(ctrl_run_mutex);

// The IvrInput request body of the call for the input.
str ivrnode_input_request_body(int call_object, const str& input) REQUIRES(ctrl_run_mutex);

// Completions of the HTTP client; the context is "<call object> <node account>".
void ivrnode_web_callback(const str& context, const str& address, const str& upload_file, int status,
                          const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void ivrnode_action_answer(const str& context, const str& address, const str& upload_file, int status,
                           const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);

// Plays the list to the caller; the collected input goes unless clear is "false".
void ivrnode_play_answer(ivrnode& view, const str& list, const str& clear) REQUIRES(ctrl_run_mutex);
