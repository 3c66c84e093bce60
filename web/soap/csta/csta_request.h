// One CSTA request as its handler sees it: the connection it came on, the
// head of its frame (the invoke id in bytes 4 to 7), the body of its root
// element, and the answer the handler leaves. Also the reading of a body's
// child elements by their lower-case local names, and the framing of
// answers. Control half, ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

struct csta_request {
    http_request& connection;
    str head;
    str body;
    // The framed answer, positive or error; empty sends nothing.
    str answer;
    // GetSwitchingFunctionDevices: the id its device list message carries.
    str cross_ref_id;

    // The four bytes the client sent, echoed in the answer.
    str invoke_id() const { return head.midstr(4, 4); }
    void answer_xml(const str& xml);
    void answer_error(const char* code);
    // The live session the connection is bound to; null without one.
    session* own_session() const REQUIRES(ctrl_run_mutex);
};

// The child elements of a body, each under its name without namespace
// prefix, lower case; a repeated child keeps its last occurrence. value is
// the text with entities replaced, body the raw content (for children that
// hold elements of their own).
struct csta_fields {
    std::map<str, str> values;
    std::map<str, str> bodies;

    explicit csta_fields(const str& body);
    str value(const char* name) const;
    str body(const char* name) const;
    // The children of one child.
    csta_fields inner(const char* name) const { return csta_fields(body(name)); }
};

// The answer an operation with nothing to report gives: the XML declaration
// and an empty element of that name in the edition 4 namespace.
str csta_positive_response(const char* element);
