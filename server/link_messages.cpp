// The writers and readers of the link's messages, made from the table of
// kinds: one writer and one reader per kind of field, the table says which
// field of which message is of which kind.
#include "server/link_messages.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/string/xml_escape.h"
#include "core/xml/link_fields.h"
#include "core/xml/xml_tree.h"
#include "runtime/log/log.h"
#include "server/message_link.h"

namespace {

struct link_input;
#define LINK_ITEM_DECLARE(type, fields)            \
    void write_item(str& body, const type& item); \
    void read_item(link_input& input, type& item);
LINK_ITEM_KINDS(LINK_ITEM_DECLARE)
#undef LINK_ITEM_DECLARE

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

void write_field(str& body, link_maybe, const char* name, const std::optional<str>& value)
{
    if (value) body += link_element(name, *value);
}

void write_field(str& body, link_maybe_num, const char* name, const std::optional<int>& value)
{
    if (value) write_field(body, link_num{}, name, *value);
}

template <int absent>
void write_field(str& body, link_num_or<absent>, const char* name, int value)
{
    write_field(body, link_num{}, name, value);
}

void write_field(str& body, link_kept_flag, const char* name, bool value)
{
    write_field(body, link_flag{}, name, value);
}

void write_field(str& body, link_nocase_flag, const char* name, bool value)
{
    write_field(body, link_flag{}, name, value);
}

void write_field(str& body, link_nocase_if_true, const char* name, bool value)
{
    write_field(body, link_if_true{}, name, value);
}

void write_field(str& body, link_texts, const char* name, const std::vector<str>& values)
{
    for (const str& value : values) body += link_element(name, value);
}

void write_field(str& body, link_headers, const char* name, const std::map<str, str>& values)
{
    for (const auto& [key, value] : values)
        body += str::sprintf("<%S name=", str::make_arg(name)) + xml_quote_attribute(key) + ">" + xml_escape(value) +
                str::sprintf("</%S>", str::make_arg(name));
}

template <typename item>
void write_field(str& body, link_list<item>, const char* name, const std::vector<item>& items)
{
    for (const item& entry : items) {
        body += str::sprintf("<%S>", str::make_arg(name));
        write_item(body, entry);
        body += str::sprintf("</%S>", str::make_arg(name));
    }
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

    // Every child of the name, in order: its element.
    template <typename take_child>
    void each(const char* name, take_child take) const
    {
        str rest = inner;
        xml_tree child(false);
        while (xml_next_child(rest, child))
            if (xml_local_name(child.get_name()) == name) take(child);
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

void read_field(link_input& input, link_maybe, const char* name, std::optional<str>& member)
{
    str value;
    if (input.find(name, false, value)) member = value;
}

void read_field(link_input& input, link_maybe_num, const char* name, std::optional<int>& member)
{
    str value;
    if (input.find(name, false, value)) member = value.to_int();
}

template <int absent>
void read_field(link_input& input, link_num_or<absent>, const char* name, int& member)
{
    str value;
    if (input.find(name, false, value)) member = value.to_int();
}

void read_field(link_input& input, link_kept_flag, const char* name, bool& member)
{
    str value;
    if (input.find(name, false, value)) member = value == "true";
}

void read_field(link_input& input, link_nocase_flag, const char* name, bool& member)
{
    str value;
    if (input.find(name, false, value)) member = value.equals_nocase("true");
}

void read_field(link_input& input, link_nocase_if_true, const char* name, bool& member)
{
    read_field(input, link_nocase_flag{}, name, member);
}

void read_field(link_input& input, link_texts, const char* name, std::vector<str>& member)
{
    input.each(name, [&](const xml_tree& child) { member.push_back(child.get_value()); });
}

void read_field(link_input& input, link_headers, const char* name, std::map<str, str>& member)
{
    static const str key_attribute("name");
    input.each(name, [&](const xml_tree& child) { member[child.get_attribute(key_attribute)] = child.get_value(); });
}

// An item missing a required field makes the whole message missing it.
template <typename item>
void read_field(link_input& input, link_list<item>, const char* name, std::vector<item>& member)
{
    input.each(name, [&](const xml_tree& child) {
        const str item_text = child.get_body();
        link_input item_input(item_text);
        item entry;
        read_item(item_input, entry);
        if (!item_input.missing.empty() && input.missing.empty()) input.missing = item_input.missing;
        member.push_back(entry);
    });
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

#define LINK_WRITE(kind, member, name) write_field(body, link_##kind{}, name, message.member);
#define LINK_READ(kind, member, name) read_field(input, link_##kind{}, name, message.member);
#define LINK_ITEM_DEFINE(type, fields)            \
    void write_item(str& body, const type& message) \
    {                                             \
        fields(LINK_WRITE)                        \
    }                                             \
    void read_item(link_input& input, type& message) \
    {                                             \
        fields(LINK_READ)                         \
    }
LINK_ITEM_KINDS(LINK_ITEM_DEFINE)
#undef LINK_ITEM_DEFINE

// ---- Posting ----

// A posted message's texts in blocks sized for them. A field cut from what
// the sender read (a packet, most often) shares that block, and where a raw
// pointer pinned the block a copy of the field shares it too: every value the
// other half keeps from the message (a binding's contact, its user) would
// keep the whole packet for as long as it lives. A value already in a block
// of its size keeps it: a copy would hold its bytes twice.
void keep_apart(str& value)
{
    value = value.kept_apart();
}

void keep_apart(std::optional<str>& value)
{
    if (value) keep_apart(*value);
}

void keep_apart(std::vector<str>& values)
{
    for (str& value : values) keep_apart(value);
}

void keep_apart(std::map<str, str>& values)
{
    std::map<str, str> kept;
    for (const auto& [key, value] : values) {
        str own_value = value;
        keep_apart(own_value);
        str own_key = key;
        keep_apart(own_key);
        kept.emplace(own_key, own_value);
    }
    values.swap(kept);
}

// Numbers and flags hold nothing of the sender's.
template <typename value_type>
    requires std::is_arithmetic_v<value_type>
void keep_apart(value_type&)
{
}

void keep_apart(std::optional<int>&) {}

#define LINK_KEEP_APART(kind, member, name) keep_apart(message.member);
#define LINK_ITEM_KEEP_APART(type, fields) \
    void keep_apart(type& message)         \
    {                                      \
        fields(LINK_KEEP_APART)            \
    }
LINK_ITEM_KINDS(LINK_ITEM_KEEP_APART)
#undef LINK_ITEM_KEEP_APART

template <typename item>
void keep_apart(std::vector<item>& items)
{
    for (item& entry : items) keep_apart(entry);
}

#define LINK_MESSAGE_KEEP_APART(type, element_name, direction, fields)  \
    std::unique_ptr<link_posted<type>> posted_apart(const type& posted) \
    {                                                                   \
        type message = posted;                                          \
        fields(LINK_KEEP_APART)                                         \
        return std::make_unique<link_posted<type>>(message);            \
    }
LINK_MESSAGE_KINDS(LINK_MESSAGE_KEEP_APART)
#undef LINK_MESSAGE_KEEP_APART
#undef LINK_KEEP_APART

}  // namespace

#define LINK_ELEMENT_NAME(type, element_name, direction, fields) element_name,
const char* const link_kind_elements[link_kind_count] = {LINK_MESSAGE_KINDS(LINK_ELEMENT_NAME)};
#undef LINK_ELEMENT_NAME

// Each half posts the struct itself; the queue writes its text only when
// someone reads it.
#define LINK_SENDER_to_ctrl(type)                                 \
    bool link_post(const type& message)                           \
    {                                                             \
        return out_post(posted_apart(message));                   \
    }
#define LINK_SENDER_to_engine(type)                               \
    bool link_send(const type& message)                           \
    {                                                             \
        return morvek_post(posted_apart(message));                \
    }
#define LINK_DEFINE(type, element_name, direction, fields)    \
    str link_inner(const type& message)                       \
    {                                                         \
        str body;                                             \
        static_cast<void>(message); /* a kind may have no field */ \
        fields(LINK_WRITE)                                    \
        return body;                                          \
    }                                                         \
    str link_body(const type& message)                        \
    {                                                         \
        str body("<sns:" element_name ">");                   \
        body += link_inner(message);                          \
        body += "</sns:" element_name ">";                    \
        return body;                                          \
    }                                                         \
    bool link_read(const str& inner_text, type& message)      \
    {                                                         \
        link_input input(inner_text);                         \
        static_cast<void>(message);                           \
        fields(LINK_READ)                                     \
        return read_done(input, element_name);                \
    }                                                         \
    LINK_SENDER_##direction(type)
LINK_MESSAGE_KINDS(LINK_DEFINE)
