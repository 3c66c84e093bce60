// Action URLs: an HTTP request to an outside service when an event happens
// (a call ends, an emergency number is dialled, do-not-disturb changes, a
// wake-up call is set, cleared or missed, a room is cleaned, the standby
// takes over, an IVR node hands over input). A short JSON description says
// method, URL, body, extra headers, encoding and time-outs; variables in
// braces are filled in escaped for the URL and for the encoding of the body.
// Answers are only logged. ctrl_run_mutex held.
#pragma once
#include <map>

#include "clients/http_client.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The words other units name these by: encodings, credential and event
// variables, and the hospitality commands of the REST API.
namespace action_words {
extern const str json, xml, url, ascii;
extern const str user, pass;
extern const str from, to, duration, wakeuptime, emergencynumber;
extern const str checkin, checkout, setdnd, cleardnd, setwakeup, clearwakeup;
}  // namespace action_words

// Sends the request the description builds; user and pass are the Basic
// credentials (none with an empty user) and the values of the variables
// "user" and "pass". The completion gets context back.
void send_action_request(int domain, const str& description, const std::map<str, str>& variables,
                         webclient_callback completion, const str& context, const str& user, const str& pass)
    REQUIRES(ctrl_run_mutex);
// With the domain's action-URL credentials; the answer is logged by
// action_url_response.
void send_action_url(int domain, const str& description, const std::map<str, str>& variables)
    REQUIRES(ctrl_run_mutex);
// Logs the answer ("Action URL response") to the system log and the log of
// the domain named by the context.
void action_url_response(const str& context, const str& address, const str& upload_file, int status,
                         const str& body, const http_headers& headers);
