// The SOAP 1.1 envelope every text of the internal message link travels in,
// and which the control half's other SOAP texts use too.
#pragma once
#include <map>

#include "core/string/str.h"
#include "core/xml/xml_tree.h"

// The envelope's namespace and the link's own one (the prefix "sns").
extern const char* const soap_envelope_namespace;
extern const char* const link_namespace;

// The start tag of env:Envelope with both namespace declarations,
// "<env:Body>", the body, "</env:Body>", "</env:Envelope>" and CR LF. An
// empty body still gives both Body tags.
str soap_envelope(const str& body);
// The same, but an empty body gives "<env:Body/>": the engine's form.
str soap_envelope_short(const str& body);

// The name of an element without its namespace prefix, for readers of SOAP
// texts that accept any prefix or none: the rule of xml_local_name.
inline str strip_ns_prefix(const str& name)
{
    return xml_local_name(name);
}

// The place of each name in a dispatch table of the link (entries with a
// name member), so that a text costs one look-up instead of a walk over the
// table. Built once by its caller and kept.
template <typename Entry>
std::map<str, int>& name_places(const Entry* table, int count)
{
    auto* places = new std::map<str, int>;
    for (int i = 0; i < count; i++) (*places)[str(table[i].name)] = i;
    return *places;
}
