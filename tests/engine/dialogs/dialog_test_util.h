// Helpers of the tests of the dialog commands: commands sent as the control
// half sends them (an envelope through the engine's dispatcher), and the
// engine messages read back from the control half's queue.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/soap_envelope.h"
#include "engine/dialogs/dialog_command_table.h"
#include "engine/dialog_key.h"
#include "engine/engine_commands.h"
#include "server/message_link.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/support/str_test_util.h"

namespace dialog_test {

// Commands find ports by SIP Call-ID as the wiring lets them, while the
// object lives.
class call_id_keys {
public:
    call_id_keys()
    {
        register_call_id_keys();
    }
    ~call_id_keys() { dialog_key_hooks = dialog_key_duties(); }
};

// One command element with the children given as written (already escaped).
inline void send_command(const std::string& name, const std::string& children) REQUIRES(srv_run_mutex)
{
    static const bool installed = [] {
        install_dialog_commands();
        return true;
    }();
    (void)installed;
    morvek_soap_dispatch(soap_envelope(value_of("<sns:" + name + ">" + children + "</sns:" + name + ">")));
}

inline std::string element(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

// The body elements of the engine messages queued since the last clear,
// oldest first, each as its element text.
inline std::vector<std::string> posted_messages()
{
    std::vector<std::string> messages;
    for (int i = 0; i < ctrl_queue_size(); i++) {
        const std::string text = text_of(ctrl_queue_text(i));
        const size_t open = text.find("<sns:");
        if (open == std::string::npos) continue;
        const size_t name_end = text.find_first_of("> /", open);
        const std::string name = text.substr(open + 5, name_end - open - 5);
        const std::string close = "</sns:" + name + ">";
        const size_t end = text.find(close, open);
        messages.push_back(end == std::string::npos ? text.substr(open) : text.substr(open, end + close.size() - open));
    }
    return messages;
}

// The names of the queued messages with their Call-ID and, for a
// DialogHangup, its reason: "DialogHangup 7 bye".
inline std::vector<std::string> posted_summary()
{
    std::vector<std::string> summary;
    for (const std::string& message : posted_messages()) {
        const std::string name = message.substr(5, message.find_first_of("> /", 5) - 5);
        auto inner = [&](const std::string& child) {
            const size_t start = message.find("<" + child + ">");
            if (start == std::string::npos) return std::string();
            const size_t from = start + child.size() + 2;
            return message.substr(from, message.find("</" + child + ">", from) - from);
        };
        std::string line = name + " " + (name == "UpdateCID" ? inner("Old") + ">" + inner("New") : inner("Call-ID"));
        // The CSeq counter and DTLS end of a freed port are not the leg's.
        if (name == "CSeqDelete" || name == "DtlsInput") continue;
        if (name == "DialogHangup") line += " " + inner("Reason");
        summary.push_back(line);
    }
    return summary;
}

}  // namespace dialog_test
