// Call recordings from the phone: which recording comes next (only those
// not heard, only of accounts the user may hear), marking, the follow-up
// mail, the player's keys and what a recording is announced with.
#include "pbx/conference/starcode/recording_review.h"

#include <gtest/gtest.h>

#include "clients/email_address.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "db/schema.h"
#include "runtime/locale/timezone_table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class recording_review : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        recs.clear();
        call = make_call("starcode");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        make_leg(call, "player", "connected", anna, true);
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        recs.clear();
        email_clients().clear();
        mail_lookup_hooks = mail_lookup_duties();
        call_fixture::TearDown();
    }
    // A recording of the extension (column "e") or of another account ("a").
    int recording(int account, recs_col column, bool heard, const char* call_id = "") REQUIRES(ctrl_run_mutex)
    {
        const int row = recs.add(false);
        recs.set(row, column, str(account, 1), false);
        recs.set(row, recs_col::s, str(heard ? "r" : ""), false);
        recs.set(row, recs_col::f, str::sprintf("recordings/rec%d.wav", str::make_arg(row)), false);
        recs.set(row, recs_col::c, str(call_id), false);
        recs.set(row, recs_col::t, atimestamp(1699990000u).get_string(), false);
        return row;
    }
    // The word of each step in turn, with the row it leaves in i2.
    std::string steps(std::initializer_list<int> moves, const char* start = "") REQUIRES(ctrl_run_mutex)
    {
        starcode view(call);
        view.i2 = str(start);
        std::string out;
        for (int move : moves) {
            const str word = step_recording(view, move);
            out += (out.empty() ? "" : " ") + text_of(word) + ":" + text_of(view.i2);
        }
        view.call_object = 0;
        return out;
    }
    std::string heard(int row) REQUIRES(ctrl_run_mutex) { return text_of(recs.get(row, recs_col::s)); }

    int call = 0;
};

TEST_F(recording_review, steps_count_only_recordings_not_heard)
{
    // Oldest first: r1 unheard, r2 heard, r3 unheard, r4 carl's, r5 unheard,
    // r6 heard.
    const int r1 = recording(anna, recs_col::e, false);
    const int r2 = recording(anna, recs_col::e, true);
    const int r3 = recording(anna, recs_col::e, false);
    recording(carl, recs_col::e, false);
    const int r5 = recording(anna, recs_col::e, false);
    recording(anna, recs_col::e, true);
    const auto at = [](const char* word, int row) { return std::string(word) + ":" + std::to_string(row); };
    EXPECT_EQ(steps({0}), at("rec_play2", r5));  // the newest unheard
    EXPECT_EQ(steps({-1, -1, -1}, std::to_string(r5).c_str()),
              at("rec_play2", r3) + " " + at("rec_play2", r1) + " " + at("rec_play2", 0));
    EXPECT_EQ(steps({1}, std::to_string(r1).c_str()), at("rec_play2", r3));
    EXPECT_EQ(steps({0}, std::to_string(r3).c_str()), at("rec_play2", r3));
    // Ten back from a recording with two older unheard ones ends at none.
    EXPECT_EQ(steps({-10}, std::to_string(r5).c_str()), at("rec_play2", 0));
    EXPECT_EQ(steps({10}, std::to_string(r1).c_str()), at("rec_play2", 0));
    (void)r2;
    // Nothing unheard left: none, and the search starts over from there.
    for (int row : {r1, r3, r5}) recs.set(row, recs_col::s, str("r"), false);
    EXPECT_EQ(steps({-1}), at("rec_play2", 0));
}

// Whose recordings may be heard: the user's own always, others only as the
// "playrec" list says; a group account's recordings are found by "a".
TEST_F(recording_review, only_accounts_the_list_allows_are_reviewed)
{
    const int queue = make_account(domain, {"500"}, "acds");
    const int of_queue = recording(queue, recs_col::a, false);
    recording(queue, recs_col::e, false);  // an extension id that happens to equal it
    const int of_carl = recording(carl, recs_col::e, false);
    const int of_anna = recording(anna, recs_col::e, false);
    const struct {
        const char* playrec;
        const char* name;
        std::string result;
    } cases[] = {
        {"", "", "rec_play2:" + std::to_string(of_anna)},
        {"", "41", "not_allowed:"},
        {"500", "41", "not_allowed:"},
        {"41", "41", "rec_play2:" + std::to_string(of_carl)},
        {"500", "500", "rec_play2:" + std::to_string(of_queue)},
        {"*", "500", "rec_play2:" + std::to_string(of_queue)},
        {"*", "nobody", "not_exist:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.playrec) + " " + c.name);
        set_extension_value(anna, extensions_col::playrec, str(c.playrec));
        cobjs.set(call, cobjs_col::i1, str(c.name), false);
        EXPECT_EQ(steps({-1}), c.result);
    }
}

TEST_F(recording_review, the_keys_move_mark_and_change_the_speed)
{
    const int older = recording(anna, recs_col::e, false);
    const int newer = recording(anna, recs_col::e, false);
    const auto press = [&](std::initializer_list<const char*> keys) REQUIRES(ctrl_run_mutex) {
        starcode view(call);
        std::string out;
        for (const char* key : keys) out += (out.empty() ? "" : " ") + text_of(recording_playback_key(view, str(key)));
        return out;
    };
    const auto speeds = [&]() {
        std::string out;
        for (const std::string& command : commands_named(take_commands(), "<sns:SetPlaybackSpeed>"))
            out += (out.empty() ? "" : " ") + element_of(command, "Speed");
        return out;
    };
    const auto i = [&](cobjs_col name) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, name)); };

    cobjs.set(call, cobjs_col::i2, str(newer, 1), false);
    // "8" keeps it unheard and moves on; "#" marks it heard and moves on.
    EXPECT_EQ(press({"8"}), "rec_play2");
    EXPECT_EQ(heard(newer), "");
    EXPECT_EQ(i(cobjs_col::i2), std::to_string(older));
    EXPECT_EQ(press({"#"}), "rec_play2");
    EXPECT_EQ(heard(older), "r");
    EXPECT_EQ(i(cobjs_col::i2), "0");
    // "*" goes back to the newer unheard one, "0" is the help.
    EXPECT_EQ(press({"*", "0"}), "rec_play2 rec_play3");
    EXPECT_EQ(i(cobjs_col::i2), std::to_string(newer));

    take_commands();
    const struct {
        std::initializer_list<const char*> keys;
        const char* start;
        const char* sent;
        const char* speed;
    } cases[] = {
        {{"1", "1", "1"}, "", "-1 -2 -3", "-3"},
        {{"3", "3", "3"}, "", "2 3 4", "4"},
        {{"3", "3", "1"}, "", "2 3 -1", "-1"},
        {{"2", "2"}, "", "0 1", "1"},
        {{"2"}, "1", "0", "0"},
        {{"2"}, "3", "1", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        cobjs.set(call, cobjs_col::i3, str(c.start), false);
        std::string words = press(c.keys);
        // Speed keys keep the state.
        EXPECT_EQ(words.find_first_not_of(' '), std::string::npos);
        EXPECT_EQ(speeds(), c.sent);
        EXPECT_EQ(i(cobjs_col::i3), c.speed);
    }
    // "5" turns the announcement on and off without a state change.
    EXPECT_EQ(press({"5"}), "");
    EXPECT_EQ(i(cobjs_col::i5), "true");
    EXPECT_EQ(press({"5"}), "");
    EXPECT_EQ(i(cobjs_col::i5), "");
    EXPECT_EQ(i(cobjs_col::i2), std::to_string(newer));
}

TEST_F(recording_review, a_recording_is_announced_when_asked_and_ends_with_the_gong)
{
    const int cdr_row = cdr.add(false);
    cdr.set(cdr_row, cdr_col::i, str("cdr-7"), false);
    cdr.set(cdr_row, cdr_col::f, str("\"Bob\" <sip:0301234@pbx.example.test>"), false);
    cdr.set(cdr_row, cdr_col::t, str("<sip:anonymous@pbx.example.test>"), false);
    const int row = recording(anna, recs_col::e, false, "cdr-7");
    starcode view(call);
    view.word = str("rec_play2");
    view.i2 = str("0");
    EXPECT_EQ(text_of(starcode_prompts(view)), "$a/mb_end_of_message.wav space50");
    view.i2 = str(row, 1);
    const std::string file = "recordings/rec" + std::to_string(row) + ".wav";
    EXPECT_EQ(text_of(starcode_prompts(view)), file + " $m/bi_gong1.wav");
    view.i5 = str("true");
    const std::string announced = text_of(starcode_prompts(view));
    EXPECT_EQ(announced.rfind("$a/bi_received.wav ", 0), 0u);
    EXPECT_NE(announced.find("$a/bi_from.wav $a/bi_0.wav"), std::string::npos);
    // A party that is no number is not said.
    EXPECT_EQ(announced.find("$a/bi_to.wav"), std::string::npos);
    EXPECT_EQ(announced.substr(announced.size() - file.size() - 16), file + " $m/bi_gong1.wav");
    view.call_object = 0;
}

TEST_F(recording_review, the_follow_up_mail_names_the_recorded_call)
{
    mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) { return account_domain(account); };
    mail_lookup_hooks.is_hunt = [](int) { return false; };
    mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
        return get_extension_value(account, column);
    };
    domains.set(domain, domains_col::email_from, str("PBX <pbx@example.test>"), false);
    domains.set(domain, domains_col::email_smtp, str("192.0.2.1:9"), false);
    set_extension_value(anna, extensions_col::email_address, str("anna@example.test"));
    // The start is told in the user's own zone.
    load_timezones_from(str("<timezones><zone name=\"Plus2\"><gmt_offset>7200</gmt_offset></zone></timezones>"));
    set_extension_value(anna, extensions_col::tz, str("Plus2"));
    const int cdr_row = cdr.add(false);
    cdr.set(cdr_row, cdr_col::i, str("cdr-7"), false);
    cdr.set(cdr_row, cdr_col::d, str(domain, 1), false);
    cdr.set(cdr_row, cdr_col::f, str("<sip:41@pbx.example.test>"), false);
    cdr.set(cdr_row, cdr_col::t, str("<sip:0301234567@pbx.example.test>"), false);
    cdr.set(cdr_row, cdr_col::t0, str("1700000000"), false);
    const int row = recording(anna, recs_col::e, false, "cdr-7");
    const int orphan = recording(anna, recs_col::e, false, "gone");

    starcode view(call);
    view.i2 = str(orphan, 1);
    EXPECT_FALSE(email_recording_followup(view));
    EXPECT_TRUE(email_clients().empty());
    view.i2 = str(row, 1);
    EXPECT_TRUE(email_recording_followup(view));
    const auto& queue = email_clients()[str("192.0.2.1:9")].queue;
    ASSERT_EQ(queue.size(), 1u);
    const email& mail = queue.front();
    EXPECT_EQ(text_of(get_email_header(str("Subject"), mail.headers)), "Follow-up on recording");
    EXPECT_EQ(text_of(get_email_header(str("Content-Transfer-Encoding"), mail.headers)), "base64");
    // Lines of 72 characters, and the four lines of the body in order.
    const std::string text = text_of(mail.text);
    EXPECT_EQ(text.find("\r\n"), 72u);
    EXPECT_EQ(text_of(base64_decode(mail.text)),
              "From: <sip:41@pbx.example.test>\r\nTo: <sip:0301234567@pbx.example.test>\r\nDomain: "
              "pbx.example.test\r\nStart: 20231115001320\r\n");
    // The "6" key marks it heard and moves on.
    email_clients().clear();
    EXPECT_EQ(text_of(recording_playback_key(view, str("6"))), "rec_play2");
    EXPECT_EQ(heard(row), "r");
    EXPECT_EQ(email_clients()[str("192.0.2.1:9")].queue.size(), 1u);
    view.call_object = 0;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
