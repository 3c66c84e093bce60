// Reading the children of a link element by local name.
#include "core/xml/link_fields.h"

#include "core/xml/xml_tree.h"

link_fields::link_fields(const str& inner_text)
{
    str rest = inner_text;
    xml_tree child(false);
    while (xml_next_child(rest, child)) values[xml_local_name(child.get_name())] = child.get_value();
}

bool link_fields::has(const char* name) const
{
    return values.count(str(name)) != 0;
}

str link_fields::text(const char* name) const
{
    auto found = values.find(str(name));
    return found == values.end() ? str() : found->second;
}

str link_element(const char* name, const str& value)
{
    return str::sprintf("<%S>%m</%S>", str::make_arg(name), str::make_arg(value), str::make_arg(name));
}

str optional_link_element(const char* name, const str& value)
{
    return value.empty() ? str() : link_element(name, value);
}
