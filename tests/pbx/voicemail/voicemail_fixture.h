// Shared by the mailbox tests: the event delivery fixture (a domain, the
// extensions 40 and 41, watcher rows and the engine's queued commands) with
// message rows and files made to order, and settings restored afterwards.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/presence/delivery_test_util.h"
#include "tests/support/settings_util.h"

class voicemail_fixture : public delivery_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        for (auto& [which, value] : changed_settings) set_registry_value(which, value);
        changed_settings.clear();
        delivery_fixture::TearDown();
    }

    // A message row of the account; with a file unless file is false. age:
    // seconds since it was started.
    int seed_message(int account, const char* type, const char* is_new, const char* urgent = "", bool file = true,
                     int age = 10) REQUIRES(ctrl_run_mutex)
    {
        const int row = messages.add(false);
        const str name = str::sprintf("recordings/msg%d.wav", str::make_arg(row));
        messages.set(row, messages_col::user, str(account, 1), false);
        messages.set(row, messages_col::type, str(type), false);
        messages.set(row, messages_col::new_, str(is_new), false);
        messages.set(row, messages_col::urgent, str(urgent), false);
        messages.set(row, messages_col::filename, name, false);
        atimestamp start = atimestamp::now();
        start.add_seconds(-age);
        messages.set(row, messages_col::start, start.get_string(), false);
        if (file) {
            EXPECT_TRUE(write_whole_file(str("RIFF"), name));
        }
        return row;
    }
    void set_extension(int account, extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }
    std::string extension_column(int account, extensions_col column) REQUIRES(ctrl_run_mutex)
    {
        return text_of(extensions.get(users.get(account, users_col::id).to_int(), column));
    }
    void set_setting(setting which, const char* value)
    {
        changed_settings.emplace_back(which, registry_value(which));
        set_registry_value(which, str(value));
    }
    // The files the engine was asked to delete (DeleteFile, not cache only).
    std::vector<std::string> deleted_files()
    {
        std::vector<std::string> files;
        for (const std::string& command : commands_named(take_commands(), "<sns:DeleteFile>"))
            if (element_of(command, "Cache") != "true") files.push_back(element_of(command, "Name"));
        return files;
    }

    std::vector<std::pair<setting, str>> changed_settings;
};
