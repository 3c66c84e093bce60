// Booked conferences through the started vantrel: at start the call-outs of
// a booking still under way are scheduled again and placed at the next
// check, while a booking that has ended calls nobody.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

int64_t unix_seconds()
{
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string booking_row(const char* name, int64_t start, int64_t end, const char* numbers)
{
    return "<row><id>3</id><name>" + std::string(name) + "</name><upin>111111</upin><mpin>222222</mpin><start>" +
           std::to_string(start) + "</start><end>" + std::to_string(end) +
           "</end><moderator>1</moderator><numbers>" + numbers +
           "</numbers><initiate_call>true</initiate_call><status>pending</status></row>";
}

class conference_booking : public namespace_suite<conference_booking> {
public:
    static constexpr const char* namespace_tag = "confbook";

protected:

    started_pbx pbx;
};


}  // namespace

TEST_F(conference_booking, a_start_rearms_only_the_booking_still_ahead)
{
    const int64_t now = unix_seconds();
    pbx.prepare = [&](const std::filesystem::path& dir) {
        // Room 800, booked by extension 40: once for an hour that has passed,
        // once for an hour that began a minute ago.
        write_text(dir / "users/3.xml",
                   "<row><alias>3</alias><domain>1</domain><type>conferences</type><id>1</id></row>");
        write_text(dir / "users/index.txt", "4");
        write_text(dir / "user_alias/3.xml", "<row><user>3</user><domain>1</domain><name>800</name></row>");
        write_text(dir / "user_alias/index.txt", "4");
        write_table_rows(dir, "conferences", {"<row><name>Board room</name><type>scheduled</type></row>"});
        write_table_rows(dir, "schedules",
                         {booking_row("Finished", now - 7200, now - 3600, "5550140"),
                          booking_row("Running", now - 60, now + 3600, "5550141")});
    };
    ASSERT_TRUE(pbx.start(*ns, "<log_event_app>9</log_event_app><pw_pass>not-empty-here</pw_pass>"))
        << read_text(pbx.log);

    // Both entries would be due at once, the finished booking's first: once
    // the running one has called out, the finished one was not re-armed.
    ASSERT_TRUE(wait_until(
        [&] { return read_text(pbx.log).find("Conference: Running (40@pbx.example.test) calling") != std::string::npos; },
        seconds(60)))
        << read_text(pbx.log);
    const std::string log = read_text(pbx.log);
    EXPECT_EQ(log.find("Conference: Finished"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "Conference: Running"), 1) << log;
}

}  // namespace VANTREL_TEST_FILE_ID
