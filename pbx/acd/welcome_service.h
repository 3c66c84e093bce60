// The queue's welcome web service: an outside service an ACD names in its
// "soap_welcome" column hears of each call's life in the queue (entered,
// connected, redirected, ended), one POST per notice in JSON or as a SOAP
// request, sent without waiting; its answer is only logged. Control half,
// under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The data of one notice.
struct acd_welcome_element {
    str callid;
    str from;
    str to;
    // The state given, else the queue call's own.
    str state;
    // Account name of the connected agent ("ia"), empty for none.
    str extension;
    // Whole seconds since the call entered the queue; 0 before it entered.
    int duration = 0;
    // Account name of the agent in "i3", empty for none.
    str agent;
    str reason;
};

// Where and how a notice goes: the request URL, its extra header lines and
// whether the body is JSON. "json" and "jsons" mean JSON over http and
// https, "soap" and "soaps" SOAP over them; any other setting is taken as
// the URL of a SOAP service.
struct acd_welcome_target {
    str url;
    str headers;
    bool json = false;
};
acd_welcome_target acd_welcome_target_of(const str& setting);

void acd_welcome_fill(acd_welcome_element& element, int call_object, const str& state) REQUIRES(ctrl_run_mutex);
str acd_welcome_request_json(const str& queue, const acd_welcome_element& element);
str acd_welcome_request_body(const str& queue, const acd_welcome_element& element);
// Posts one notice of the call; nothing when the ACD names no service.
void acd_welcome_request(int acd, int call_object, const str& state, const str& reason) REQUIRES(ctrl_run_mutex);
