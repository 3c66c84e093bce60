// The engine's TrunkStatus reports as they reach the control half: the
// outcome and its detail land in the trunk's row; a report for a trunk that
// is no row, or names no row id, changes nothing.
#include "ctrl/trunk_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "core/xml/soap_envelope.h"
#include "ctrl/engine_link.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

namespace {

TEST(trunk_status, the_report_lands_in_the_trunks_row)
{
    mutex_guard control(ctrl_run_mutex);
    for (const char* column : {"name", "status", "minor"}) trunks.add_column(str(column), false, false);
    trunks.clear();
    const int id = trunks.add(false);
    trunks.set(id, str("name"), str("Carrier"), false);
    trunks.set(id, str("minor"), str("old"), false);

    const auto report = [](const std::string& children) REQUIRES(ctrl_run_mutex) {
        vantrel_soap_dispatch(soap_envelope(value_of("<sns:TrunkStatus>" + children + "</sns:TrunkStatus>")));
    };
    report("<Trunk>" + std::to_string(id) + "</Trunk><Message>403 Forbidden</Message>"
           "<Minor>Registration failed, retry after 60 seconds</Minor><Report>x-RegData: RPN=a&amp;b\r\n</Report>");
    EXPECT_EQ(text_of(trunks.get(id, str("status"))), "403 Forbidden");
    EXPECT_EQ(text_of(trunks.get(id, str("minor"))), "Registration failed, retry after 60 seconds");

    // Without Minor the detail is emptied with the new outcome.
    report("<Trunk>" + std::to_string(id) + "</Trunk><Message>200 OK</Message>");
    EXPECT_EQ(text_of(trunks.get(id, str("status"))), "200 OK");
    EXPECT_EQ(text_of(trunks.get(id, str("minor"))), "");

    for (const char* other : {"<Trunk>99</Trunk>", "<Trunk>x1</Trunk>", ""}) {
        report(std::string(other) + "<Message>500 Server Error</Message>");
        EXPECT_EQ(text_of(trunks.get(id, str("status"))), "200 OK") << other;
        EXPECT_FALSE(trunks.exists(99));
    }
    trunks.clear();
}

}  // namespace
