// The writers and readers of the link's messages, made from the table of
// kinds: one writer and one reader per kind of field, the table says which
// field of which message is of which kind.
#include "server/link_messages.h"

#include <cstring>

#include "core/string/xml_escape.h"
#include "core/xml/link_fields.h"
#include "core/xml/soap_envelope.h"
#include "runtime/log/log.h"
#include "server/message_link.h"

namespace {

// ---- Writing ----

void write_field(str& body, link_text, const char* name, const str& value)
{
    body += link_element(name, value);
}

void write_field(str& body, link_opt, const char* name, const str& value)
{
    body += optional_link_element(name, value);
}

void write_field(str& body, link_kept, const char* name, const str& value)
{
    body += link_element(name, value);
}

void write_field(str& body, link_raw, const char* name, const str& value)
{
    body += str::sprintf("<%S>%s</%S>", str::make_arg(name), str::make_arg(value), str::make_arg(name));
}

void write_field(str& body, link_num, const char* name, int value)
{
    body += str::sprintf("<%S>%d</%S>", str::make_arg(name), str::make_arg(value), str::make_arg(name));
}

void write_field(str& body, link_unum, const char* name, uint32_t value)
{
    body += str::sprintf("<%S>%u</%S>", str::make_arg(name), str::make_arg(static_cast<unsigned int>(value)),
                         str::make_arg(name));
}

void write_field(str& body, link_flag, const char* name, bool value)
{
    body += link_element(name, str(value ? "true" : "false"));
}

void write_field(str& body, link_if_true, const char* name, bool value)
{
    if (value) body += link_element(name, str("true"));
}

void write_field(str& body, link_content, const char*, const str& value)
{
    body += str::sprintf("%m", str::make_arg(value));
}

// ---- Reading ----

// The inner text of one message, its children by local name, and the first
// required field found missing.
struct link_input {
    explicit link_input(const str& inner_text) : inner(inner_text), fields(inner_text) {}

    // The field's value when present; notes the first missing one when
    // required.
    bool find(const char* name, bool required, str& value)
    {
        // A prefixed name ("env:Body") is found by its local name.
        const char* const colon = std::strchr(name, ':');
        const char* const local_name = colon ? colon + 1 : name;
        if (!fields.has(local_name)) {
            if (required && missing.empty()) missing = str(local_name);
            return false;
        }
        value = fields.text(local_name);
        return true;
    }

    const str& inner;
    const link_fields fields;
    str missing;
};

void read_field(link_input& input, link_text, const char* name, str& member)
{
    input.find(name, true, member);
}

void read_field(link_input& input, link_opt, const char* name, str& member)
{
    input.find(name, false, member);
}

void read_field(link_input& input, link_kept, const char* name, str& member)
{
    input.find(name, false, member);
}

void read_field(link_input& input, link_raw, const char* name, str& member)
{
    input.find(name, true, member);
}

void read_field(link_input& input, link_num, const char* name, int& member)
{
    str value;
    if (input.find(name, true, value)) member = value.to_int();
}

void read_field(link_input& input, link_unum, const char* name, uint32_t& member)
{
    str value;
    if (input.find(name, true, value)) member = value.to_unsigned();
}

void read_field(link_input& input, link_flag, const char* name, bool& member)
{
    str value;
    if (input.find(name, true, value)) member = value == "true";
}

void read_field(link_input& input, link_if_true, const char* name, bool& member)
{
    str value;
    if (input.find(name, false, value)) member = value == "true";
}

void read_field(link_input& input, link_content, const char*, str& member)
{
    member = xml_unescape(input.inner);
}

bool read_done(const link_input& input, const char* element)
{
    if (input.missing.empty()) return true;
    if (log_enabled(log_category::SOAP, 3))
        log_add_message(log_category::SOAP, 3, 0,
                        str::sprintf("SOAP: %S without %s, message dropped", str::make_arg(element),
                                     str::make_arg(input.missing)),
                        empty_str);
    return false;
}

}  // namespace

#define LINK_WRITE(kind, member, name) write_field(body, link_##kind{}, name, message.member);
#define LINK_READ(kind, member, name) read_field(input, link_##kind{}, name, message.member);
#define LINK_SENDER_to_ctrl(type)                             \
    bool link_post(const type& message)                       \
    {                                                         \
        return out_post(soap_envelope_short(link_body(message))); \
    }
#define LINK_SENDER_to_engine(type)                           \
    bool link_send(const type& message)                       \
    {                                                         \
        return send_to_morvek(link_body(message));            \
    }
#define LINK_DEFINE(type, element_name, direction, fields)    \
    str link_body(const type& message)                        \
    {                                                         \
        str body("<sns:" element_name ">");                   \
        fields(LINK_WRITE)                                    \
        body += "</sns:" element_name ">";                    \
        return body;                                          \
    }                                                         \
    bool link_read(const str& inner_text, type& message)      \
    {                                                         \
        link_input input(inner_text);                         \
        fields(LINK_READ)                                     \
        return read_done(input, element_name);                \
    }                                                         \
    LINK_SENDER_##direction(type)
LINK_MESSAGE_KINDS(LINK_DEFINE)
