// What each half queued for the other, for tests: a command's body without
// the envelope every command travels in, and the engine's messages of one
// kind read back with the link's table.
#pragma once
#include <string>
#include <vector>

#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "server/link_messages.h"
#include "server/message_link.h"
#include "tests/support/str_test_util.h"

// The body of the queued command at index (0 the oldest); a text that is no
// envelope comes back whole.
inline std::string queued_command(int index)
{
    const std::string text = text_of(srv_queue_text(index));
    const std::string empty = text_of(soap_envelope(str()));
    const std::string start = empty.substr(0, empty.find("</env:Body>"));
    const std::string end = empty.substr(start.size());
    if (text.size() < start.size() + end.size() || text.compare(0, start.size(), start) != 0 ||
        text.compare(text.size() - end.size(), end.size(), end) != 0) {
        return text;
    }
    return text.substr(start.size(), text.size() - start.size() - end.size());
}

// The command of the kind read from its inner text by the link's table, as
// the engine's dispatch reads it; a refused text gives the reader's partial
// result (the refusal is logged).
template <typename message_type>
message_type read_link_command(const str& inner_text)
{
    message_type message;
    link_read(inner_text, message);
    return message;
}

// Calls take(name, inner text) for every message in the Body of one
// envelope of the link, in order.
template <typename take_message>
void for_each_link_message(const str& text, take_message take)
{
    const xml_tree envelope(text, true);
    str children = envelope.get_body();
    xml_tree body(false);
    while (xml_next_child(children, body)) {
        if (xml_local_name(body.get_name()) != "Body") continue;
        str messages = body.get_body();
        xml_tree message(false);
        while (xml_next_child(messages, message)) take(xml_local_name(message.get_name()), message.get_body());
    }
}

// Every message of the kind among the texts the engine has queued for the
// control half, oldest first, read with the kind's reader (a message it
// refuses is left out). The queue is left as it is.
template <typename message_type>
std::vector<message_type> posted_messages()
{
    std::vector<message_type> found;
    for (int i = 0; i < ctrl_queue_size(); i++) {
        for_each_link_message(ctrl_queue_text(i), [&](const str& name, const str& inner) {
            message_type read;
            if (name == message_type::element && link_read(inner, read)) found.push_back(read);
        });
    }
    return found;
}

// The same, and the queue emptied.
template <typename message_type>
std::vector<message_type> take_posted_messages()
{
    std::vector<message_type> found = posted_messages<message_type>();
    clear_ctrl_queue();
    return found;
}

// The message element of the text at index in the engine's queue for the
// control half (0 the oldest), without the engine's envelope.
inline std::string posted_body(int index)
{
    const std::string text = text_of(ctrl_queue_text(index));
    const std::string start = "<env:Body>", end = "</env:Body>";
    const size_t from = text.find(start), to = text.rfind(end);
    if (from == std::string::npos || to == std::string::npos) return text;
    return text.substr(from + start.size(), to - from - start.size());
}
