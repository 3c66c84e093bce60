// What the control half queued for the engine, for tests: a command's body
// without the envelope every command travels in.
#pragma once
#include <string>

#include "core/xml/soap_envelope.h"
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
