// The trunks' administration as the running server joins it: the forms
// fixture's router, domains, administrators and logged-in browsers, with the
// trunk forms and page values installed and the trunks table's change
// callback handing rows to the (queued) engine link.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/trunks/trunk_handover.h"
#include "web/trunks/trunk_web_duties.h"
#include "server/message_link.h"
#include "tests/support/link_test_util.h"
#include "tests/web/forms/forms_fixture.h"

namespace trunk_test {

class trunk_fixture : public forms_test::forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        install_boundary(trunk_form_hooks, trunk_form_actions());
        install_boundary(trunk_page_hooks, trunk_page_values());
        trunks.set_callback(on_trunk_changed);
        clear_srv_queue();
    }
    void TearDown() override
    {
        trunks.set_callback(nullptr);
        colines.clear();
        trunk_form_hooks = trunk_form_duties();
        trunk_page_hooks = trunk_page_duties();
        clear_srv_queue();
        forms_fixture::TearDown();
    }

    // A trunk row of the domain written without notice.
    static int add_trunk(int in_domain, const char* name,
                         std::initializer_list<std::pair<trunks_col, const char*>> columns = {})
        REQUIRES(ctrl_run_mutex)
    {
        const int id = trunks.add(false);
        trunks.set(id, trunks_col::domain, str(in_domain, 1), false);
        trunks.set(id, trunks_col::name, str(name), false);
        for (const auto& [column, value] : columns) trunks.set(id, column, str(value), false);
        EXPECT_TRUE(trunks.write_row(id, false));
        return id;
    }
    // A domain administrator's session working in the domain.
    static session in_domain(int which)
    {
        session web_session;
        web_session.type = session::domain_admin;
        web_session.variables[str("domain")] = str(which, 1);
        return web_session;
    }
    static std::string column(int id, trunks_col c) REQUIRES(ctrl_run_mutex) { return text_of(trunks.get(id, c)); }
    // Every column of the trunk's row, for comparing a row before and after.
    static std::vector<std::string> row_values(int id) REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> values;
        for (int c = 0; c < typed_table<trunks_col>::column_count; c++) values.push_back(column(id, trunks_col(c)));
        return values;
    }
    // The commands queued for the engine that begin with the tag.
    static std::vector<std::string> commands(const std::string& tag)
    {
        std::vector<std::string> found;
        for (int i = 0; i < srv_queue_size(); i++) {
            const std::string command = queued_command(i);
            if (command.rfind(tag, 0) == 0) found.push_back(command);
        }
        return found;
    }
    static std::vector<std::string> setups() { return commands("<sns:SetupTrunk>"); }
    // The text of one element of a command.
    static std::string element(const std::string& command, const std::string& name)
    {
        const size_t begin = command.find("<" + name + ">");
        if (begin == std::string::npos) return "(absent)";
        const size_t value = begin + name.size() + 2;
        return command.substr(value, command.find("</" + name + ">", value) - value);
    }
};

}  // namespace trunk_test
