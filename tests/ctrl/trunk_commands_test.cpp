// The engine's TrunkStatus reports as they reach the control half: the
// outcome and its detail land in the trunk's row; a report for a trunk that
// is no row, or names no row id, changes nothing; a changed outcome and a
// metrics report are told to the administrators as the row's send_email
// asks. The UUID of a new Lync client, and the LyncUpdate command.
#include "ctrl/trunk_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "core/xml/soap_envelope.h"
#include "ctrl/engine_link.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "tests/support/link_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(trunk_status, the_report_lands_in_the_trunks_row)
{
    mutex_guard control(ctrl_run_mutex);
    trunks.clear();
    const int id = trunks.add(false);
    trunks.set(id, trunks_col::name, str("Carrier"), false);
    trunks.set(id, trunks_col::minor_, str("old"), false);

    const auto report = [](const std::string& children) REQUIRES(ctrl_run_mutex) {
        vantrel_soap_dispatch(soap_envelope(value_of("<sns:TrunkStatus>" + children + "</sns:TrunkStatus>")));
    };
    report("<Trunk>" + std::to_string(id) + "</Trunk><Message>403 Forbidden</Message>"
           "<Minor>Registration failed, retry after 60 seconds</Minor><Report>x-RegData: RPN=a&amp;b\r\n</Report>");
    EXPECT_EQ(text_of(trunks.get(id, trunks_col::status)), "403 Forbidden");
    EXPECT_EQ(text_of(trunks.get(id, trunks_col::minor_)), "Registration failed, retry after 60 seconds");

    // Without Minor the detail is emptied with the new outcome.
    report("<Trunk>" + std::to_string(id) + "</Trunk><Message>200 OK</Message>");
    EXPECT_EQ(text_of(trunks.get(id, trunks_col::status)), "200 OK");
    EXPECT_EQ(text_of(trunks.get(id, trunks_col::minor_)), "");

    for (const char* other : {"<Trunk>99</Trunk>", "<Trunk>x1</Trunk>", ""}) {
        report(std::string(other) + "<Message>500 Server Error</Message>");
        EXPECT_EQ(text_of(trunks.get(id, trunks_col::status)), "200 OK") << other;
        EXPECT_FALSE(trunks.exists(99));
    }
    trunks.clear();
}

// Which notices a sequence of reports gives, by send_email: a status
// change is told for "true" and "all", a metrics report for "metrics" and
// "all"; a report with the same status and a new detail only updates the
// detail, silently.
TEST(trunk_status, notices_follow_send_email)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::email_trunk_change, str("true"));
    struct expectation {
        const char* send_email;
        int status_notices;
        int metrics_notices;
    };
    for (const expectation& c : {expectation{"true", 1, 0}, expectation{"metrics", 0, 2},
                                 expectation{"all", 1, 2}, expectation{"", 0, 0}}) {
        trunks.clear();
        const int id = trunks.add(false);
        trunks.set(id, trunks_col::name, str("Carrier"), false);
        trunks.set(id, trunks_col::send_email, str(c.send_email), false);
        system_log_capture log({log_category::TRUNK, log_category::EMAIL});
        const std::string trunk = "<Trunk>" + std::to_string(id) + "</Trunk>";
        for (const std::string& children :
             {trunk + "<Message>200 OK</Message><Minor>1800 s</Minor><Report>x-RegData: a\r\n</Report>",
              trunk + "<Message>200 OK</Message><Minor>900 s</Minor><Report>x-RegData: b\r\n</Report>"})
            vantrel_soap_dispatch(soap_envelope(value_of("<sns:TrunkStatus>" + children + "</sns:TrunkStatus>")));
        EXPECT_EQ(text_of(trunks.get(id, trunks_col::minor_)), "900 s") << c.send_email;
        int status_notices = 0;
        int metrics_notices = 0;
        int changes = 0;
        for (const auto& entry : log.entries()) {
            const std::string line = text_of(entry.text);
            if (line.find("Status change on trunk Carrier\nTrunk Carrier (" + std::to_string(id) +
                          ") changed to \"200 OK\" (1800 s).") != std::string::npos)
                status_notices++;
            if (line.find("Registration Metrics for trunk Carrier\nx-RegData: ") != std::string::npos)
                metrics_notices++;
            if (line.rfind("Trunk status Carrier", 0) == 0) changes++;
        }
        EXPECT_EQ(status_notices, c.status_notices) << c.send_email;
        EXPECT_EQ(metrics_notices, c.metrics_notices) << c.send_email;
        EXPECT_EQ(changes, 1) << c.send_email;
    }
    trunks.clear();
}

TEST(lync, uuid_from_bytes_is_a_version_4_uuid)
{
    const unsigned char all_ones[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const unsigned char counting[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(text_of(uuid_from_bytes(str(all_ones, 16))), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(text_of(uuid_from_bytes(str(counting, 16))), "00112233-4455-4677-8899-aabbccddeeff");
    EXPECT_EQ(text_of(uuid_from_bytes(str(std::string(16, '\0').data(), 16))),
              "00000000-0000-4000-8000-000000000000");
}

TEST(lync, update_command_writes_every_element_in_order_and_escaped)
{
    EXPECT_EQ(text_of(lync_update_command(3, str("Anna <Berg>"), str("anna@corp"), str("CORP\\anna"),
                                          str("p&w"), str("lync.corp"), str("u-1"), 1)),
              "<sns:LyncUpdate><Domain>3</Domain><DisplayName>Anna &lt;Berg&gt;</DisplayName>"
              "<Username>anna@corp</Username><AuthName>CORP\\anna</AuthName><Password>p&amp;w</Password>"
              "<Address>lync.corp</Address><Uuid>u-1</Uuid><Calls>1</Calls></sns:LyncUpdate>");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
