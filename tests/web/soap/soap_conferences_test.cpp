// Scheduled conferences over SOAP through the envelope walk: a booking made
// for the moderator a session may act for, changed and deleted only by its
// moderator, and an unreadable time refused.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "pbx/calls/call_rows.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/str_test_util.h"
#include "web/server/session.h"
#include "web/soap/soap_dispatch.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

int index_of(const std::string& answer)
{
    const size_t at = answer.find("<Index>");
    return at == std::string::npos ? -1 : std::stoi(answer.substr(at + 7));
}

class soap_conferences : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        admin.type = session::super_admin;
        domain = make_domain("pbx.example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        room = make_account(domain, {"800"}, "conferences");
        users.set(room, users_col::id, str(conferences.add(true), 1), true);
    }
    std::string post(session& requester, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        int status = 200;
        str reason;
        str answer;
        handle_soap_request(requester, str(("<Envelope><Body>" + body + "</Body></Envelope>").c_str()), status, reason,
                            answer);
        return text_of(answer);
    }
    int schedule(session& requester, const std::string& moderator) REQUIRES(ctrl_run_mutex)
    {
        return index_of(post(requester, "<ScheduleConference><Domain>pbx.example.test</Domain><Extension>" +
                                            moderator + "</Extension><Room>800</Room><Date>12/24/2030</Date>"
                                            "<StartTime>2:00 PM</StartTime><EndTime>3:00 PM</EndTime>"
                                            "<Participants>41</Participants><Name>Plan</Name></ScheduleConference>"));
    }

    session admin;
    int domain = 0;
    int anna = 0;
    int carl = 0;
    int room = 0;
};

TEST_F(soap_conferences, bookings_belong_to_their_moderator)
{
    session own;
    own.type = session::user;
    own.variables[str("user")] = str(anna, 1);
    own.variables[str("domain")] = str(domain, 1);

    EXPECT_EQ(schedule(own, "41"), 0);  // 40's session plans nothing for 41
    EXPECT_TRUE(schedules.select().empty());
    const int booking = schedule(own, "40");
    ASSERT_GT(booking, 0);
    EXPECT_EQ(schedules.get(booking, schedules_col::moderator), str(anna, 1));
    EXPECT_EQ(schedules.get(booking, schedules_col::mod_enter), str("no_mod"));
    const str start = schedules.get(booking, schedules_col::start);
    EXPECT_GT(start.to_int(), 0);

    const std::string id = std::to_string(booking);
    // Another moderator, and an unreadable time, change nothing, and the
    // answer says so with index 0.
    EXPECT_EQ(index_of(post(admin, "<DeleteConference><Domain>pbx.example.test</Domain><Extension>41</Extension>"
                                   "<Id>" + id + "</Id></DeleteConference>")),
              0);
    EXPECT_TRUE(schedules.exists(booking));
    EXPECT_EQ(index_of(post(admin, "<ModifyConference><Domain>pbx.example.test</Domain><Extension>40</Extension>"
                                   "<Id>" + id + "</Id><StartTime>late</StartTime><Name>New</Name>"
                                   "</ModifyConference>")),
              0);
    EXPECT_EQ(schedules.get(booking, schedules_col::start), start);
    EXPECT_EQ(schedules.get(booking, schedules_col::name), str("Plan"));
    EXPECT_EQ(index_of(post(admin, "<ModifyConference><Domain>pbx.example.test</Domain><Extension>40</Extension>"
                                   "<Id>" + id + "</Id><Date>12/24/2030</Date><StartTime>1:00 PM</StartTime>"
                                   "<Name>New</Name></ModifyConference>")),
              booking);
    EXPECT_EQ(schedules.get(booking, schedules_col::start).to_int(), start.to_int() - 3600);
    EXPECT_EQ(schedules.get(booking, schedules_col::name), str("New"));

    EXPECT_EQ(index_of(post(own, "<DeleteConference><Domain>pbx.example.test</Domain><Extension>40</Extension>"
                                 "<Id>" + id + "</Id></DeleteConference>")),
              booking);
    EXPECT_FALSE(schedules.exists(booking));
}

// A change of times without a Date is a change of today's times, in the
// moderator's zone, as for a new booking.
TEST_F(soap_conferences, new_times_without_a_date_are_todays)
{
    load_test_zones();
    // 20 December 2030, 08:00 UTC.
    call_wall_clock = [] { return atimestamp(1923984000u); };
    const int booking = schedule(admin, "40");
    ASSERT_GT(booking, 0);
    const std::string id = std::to_string(booking);
    const std::string answer =
        post(admin, "<ModifyConference><Domain>pbx.example.test</Domain><Extension>40</Extension><Id>" + id +
                        "</Id><StartTime>10:00</StartTime><EndTime>11:30</EndTime></ModifyConference>");
    call_wall_clock = [] { return atimestamp::now(); };
    EXPECT_EQ(index_of(answer), booking);
    EXPECT_EQ(schedules.get(booking, schedules_col::start).to_int(), 1923991200);
    EXPECT_EQ(schedules.get(booking, schedules_col::end).to_int(), 1923991200 + 5400);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
