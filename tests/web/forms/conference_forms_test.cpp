// The conference forms: a booking's moderator is the session's open
// account, and only the moderator deletes a booking or downloads its
// calendar entry and recording; the downloads answer instead of the page.
#include "web/forms/conference_forms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pbx/conference/conference_bookings.h"
#include "tests/support/log_capture.h"
#include "tests/support/working_folder.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class conference_forms : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        schedules.clear();
        room = make_account(domain, {"700"}, "conferences");
        const int row = conferences.add(false);
        conferences.set(row, conferences_col::type, str("standard"), true);
        users.set(room, users_col::id, str(row, 1), true);
    }
    int booking(int moderator, const char* mpin, bool with_times = true) REQUIRES(ctrl_run_mutex)
    {
        const int row = schedules.add(false);
        schedules.set(row, schedules_col::id, str(room, 1), false);
        schedules.set(row, schedules_col::moderator, str(moderator, 1), false);
        schedules.set(row, schedules_col::mpin, str(mpin), false);
        schedules.set(row, schedules_col::upin, str("1111"), false);
        schedules.set(row, schedules_col::start, str(with_times ? "1900000000" : ""), false);
        schedules.set(row, schedules_col::end, str(with_times ? "1900003600" : ""), true);
        return row;
    }
    // A download streams its body as the socket drains, which the file
    // reply's own tests cover; here the head that went out at once tells
    // which answer the request got.
    std::string download_head(const browser& b, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        handle_http_request(c.request, value_of(post("/user_conferences.htm", "token=" + b.token + "&" + body,
                                                     cookie(b.id))));
        c.request.end_slowdown();
        c.request.is_suspended = false;
        c.request.flush();
        c.sent_anything();
        return c.received.substr(0, c.received.find("\r\n\r\n"));
    }

    working_folder folder;
    int room = 0;
};

TEST_F(conference_forms, the_moderator_is_the_open_account_of_the_session)
{
    const browser administrator = domain_admin();
    open_account(administrator, bob);
    submit(administrator, "user_conferences.htm",
           "addconf=1&room=700&date=1%2F2%2F2030&start=10:00:00&end=11:00:00&name=Board&moderator=" +
               std::to_string(alice));
    ASSERT_EQ(schedules.select().size(), 1u);
    EXPECT_EQ(schedules.get(*schedules.select().begin(), schedules_col::moderator), str(bob, 1));

    // An account of another domain is not one the session may book for.
    open_account(administrator, carol);
    submit(administrator, "user_conferences.htm", "addconf=1&room=700&date=1%2F3%2F2030&start=10:00:00&end=11:00:00");
    EXPECT_EQ(schedules.select().size(), 1u);
}

// A booking that is not stored says why on the page, never "Saved.".
TEST_F(conference_forms, a_booking_not_stored_is_refused_in_words)
{
    const browser administrator = domain_admin();
    open_account(administrator, bob);
    const struct {
        const char* posted;
        const char* told;
    } cases[] = {
        {"addconf=1&room=799&date=1%2F2%2F2030&start=10:00&end=11:00", "there is no such conference room"},
        {"addconf=1&room=700&date=1%2F2%2F2030&start=&end=11:00", "the date or a time cannot be read"},
        {"addconf=1&room=700&date=1%2F2%2F2030&start=10:00&end=11:00", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted);
        const std::string reply = submit(administrator, "user_conferences.htm", c.posted);
        const std::string shown = body_of(page_after(administrator, reply));
        if (c.told == nullptr) {
            EXPECT_NE(shown.find("Saved."), std::string::npos) << shown;
        } else {
            EXPECT_NE(shown.find(c.told), std::string::npos) << shown;
            EXPECT_EQ(shown.find("Saved."), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(schedules.select().size(), 1u);
}

TEST_F(conference_forms, only_the_moderator_deletes_or_downloads)
{
    system_log_capture log({log_category::APP});
    const int bobs = booking(bob, "4242");
    const int own = booking(alice, "5151");
    const int timeless = booking(alice, "6161", false);
    const browser b = user();

    std::string reply = submit(b, "user_conferences.htm", "delete_conf=" + std::to_string(bobs));
    EXPECT_TRUE(schedules.exists(bobs));
    EXPECT_EQ(log.level_of("Cannot delete conference because ID does not match moderator ID"), 2);
    EXPECT_NE(body_of(page_after(b, reply)).find("only the moderator of a booking deletes it"), std::string::npos);

    reply = submit(b, "user_conferences.htm", "sched_conf=" + std::to_string(bobs));
    EXPECT_EQ(body_of(reply).rfind("page user_conferences.htm", 0), 0u) << reply;
    reply = submit(b, "user_conferences.htm", "sched_conf=" + std::to_string(own));
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header_of(reply, "Content-Type"), "text/calendar;charset=\"utf-8\"");
    EXPECT_NE(body_of(reply).find("BEGIN:VCALENDAR"), std::string::npos) << reply;
    EXPECT_EQ(body_of(reply).find("page "), std::string::npos);
    reply = submit(b, "user_conferences.htm", "sched_conf=" + std::to_string(timeless));
    EXPECT_EQ(header_of(reply, "Content-Type"), "text/calendar;charset=\"utf-8\"");
    EXPECT_EQ(body_of(reply), "");

    // No recording yet: the page answers.
    reply = submit(b, "user_conferences.htm", "load_conf=" + std::to_string(own));
    EXPECT_EQ(body_of(reply).rfind("page user_conferences.htm", 0), 0u) << reply;
    std::filesystem::create_directory("recordings");
    // The conference records a booking under its key; a file named by the
    // moderator PIN is no booking's recording.
    std::ofstream("recordings/conference5151.wav") << "RIFF-pin-named";
    std::ofstream(text_of(booking_recording_file(own))) << "RIFF-own";
    std::ofstream(text_of(booking_recording_file(bobs))) << "RIFF-bob";
    std::string head = download_head(b, "load_conf=" + std::to_string(own));
    EXPECT_NE(head.find("Content-Type: audio/wav"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 8"), std::string::npos) << head;
    head = download_head(b, "load_conf=" + std::to_string(bobs));
    EXPECT_EQ(head.find("audio/wav"), std::string::npos) << head;

    submit(b, "user_conferences.htm", "delete_conf=" + std::to_string(own));
    EXPECT_FALSE(schedules.exists(own));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
