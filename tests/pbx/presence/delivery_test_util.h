// Shared by the event delivery tests: the call fixture's domain and
// extensions, watcher rows of "registrations", and the NOTIFYs queued for
// the engine read back as SendNotify commands.
#pragma once
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "server/link_messages.h"
#include "tests/pbx/calls/call_fixture.h"

struct sent_notify {
    std::string call_id;
    std::string event;
    std::string type;
    std::string body;
};

class delivery_fixture : public call_fixture {
protected:
    // A watcher row of the account: event empty for a REGISTER binding.
    int add_watcher(int account, const char* event, const char* contact, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::tuser, str(account, 1), false);
        // Made by the account itself until a test names another subscriber.
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::event, str(event), false);
        registrations.set(row, registrations_col::contact, str(contact), false);
        registrations.set(row, registrations_col::callid, str(call_id), false);
        return row;
    }
    // The SendNotify commands queued since the last call, oldest first.
    std::vector<sent_notify> take_notifies()
    {
        std::vector<sent_notify> found;
        for (const std::string& command : commands_named(take_commands(), "<sns:SendNotify>")) {
            const std::string inner = command.substr(command.find('>') + 1, command.rfind("</sns:SendNotify>") -
                                                                                command.find('>') - 1);
            const auto read = read_link_command<send_notify_command>(str(inner.c_str()));
            found.push_back({text_of(read.call_id), text_of(read.event), text_of(read.type), text_of(read.body)});
        }
        return found;
    }
    static std::vector<std::string> call_ids(const std::vector<sent_notify>& sent)
    {
        std::vector<std::string> ids;
        for (const auto& each : sent) ids.push_back(each.call_id);
        return ids;
    }
};
