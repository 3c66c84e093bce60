// Reading CSTA request bodies and framing their answers.
#include "web/soap/csta/csta_request.h"

#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "web/server/connection.h"
#include "web/server/csta_input.h"
#include "web/server/csta_names.h"
#include "web/server/session.h"

void csta_request::answer_xml(const str& xml)
{
    answer = csta_frame(invoke_id(), xml);
}

void csta_request::answer_error(const char* code)
{
    answer = csta_error_response(head, str(code));
}

session* csta_request::own_session() const
{
    if (connection.session_id.empty()) return nullptr;
    const auto found = http_sessions.find(connection.session_id);
    return found == http_sessions.end() ? nullptr : &found->second;
}

csta_fields::csta_fields(const str& body)
{
    str rest = body;
    xml_tree child(false);
    while (xml_next_child(rest, child)) {
        const str name = strip_ns_prefix(child.get_name()).to_lower();
        values[name] = child.get_value();
        bodies[name] = child.get_body();
    }
}

str csta_fields::value(const char* name) const
{
    const auto found = values.find(str(name));
    return found == values.end() ? str() : found->second;
}

str csta_fields::body(const char* name) const
{
    const auto found = bodies.find(str(name));
    return found == bodies.end() ? str() : found->second;
}

str csta_positive_response(const char* element)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><%S xmlns=\"%S\"/>", str::make_arg(element),
                        str::make_arg(csta::ns_ed4));
}
