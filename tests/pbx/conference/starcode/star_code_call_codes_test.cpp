// The recording and call-handling star codes as the executor runs them: the
// recording code's PIN gate, its descriptors and who may record a group's
// prompt, the player's permission, parking, the conference code, transfer
// to a number and to the cell phone, wake-up for another extension and the
// clean-up code.
#include "pbx/conference/starcode/star_code_call_codes.h"

#include <gtest/gtest.h>

#include <regex>

#include <map>

#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/conference/starcode/star_code_actions.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_recording_codes.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Where the routing sent each call object, as the attendant start saw it.
std::map<int, int>& routed_to()
{
    static std::map<int, int> calls;
    return calls;
}

class star_code_call_codes : public acd_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        routing_hooks = routing_duties{};
        routing_hooks.attendant_start = [](int call_object, int extension, bool, int) { routed_to()[call_object] = extension; };
        routed_to().clear();
        // Each test names the codes it dials; the new domain's own set is
        // switched off.
        for (const domains_col each : {domains_col::code_park, domains_col::code_retrieve, domains_col::code_pickup, domains_col::code_connect, domains_col::code_cfr, domains_col::code_cfaa, domains_col::code_cfae,
              domains_col::code_cfad, domains_col::code_cfbe, domains_col::code_cfbd, domains_col::code_cfne, domains_col::code_cfnd, domains_col::code_bcide, domains_col::code_bcidd,
              domains_col::code_banoe, domains_col::code_banod, domains_col::code_dnde, domains_col::code_dndd, domains_col::code_roomcleaned, domains_col::code_agent_login,
              domains_col::code_agent_logout, domains_col::code_play_recs, domains_col::code_clrvm, domains_col::code_intercom, domains_col::code_govm, domains_col::code_rec,
              domains_col::code_transfer, domains_col::code_conf, domains_col::code_trace, domains_col::code_vme, domains_col::code_vmd, domains_col::code_barge, domains_col::code_listen,
              domains_col::code_teach, domains_col::code_white, domains_col::code_black, domains_col::code_readvm, domains_col::code_callcell, domains_col::code_wakeup,
              domains_col::code_credit, domains_col::code_cleanup, domains_col::code_c2, domains_col::code_cm, domains_col::code_ob})
            domains.set(domain, each, str(), false);
        attendants.clear();
        ivrnodes.clear();
        hoots.clear();
        orbits.clear();
        conferences.clear();
        call = make_call("starcode");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        own_leg = make_leg(call, "star", "connected", anna, true);
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        routing_hooks = routing_duties{};
        attendants.clear();
        ivrnodes.clear();
        hoots.clear();
        orbits.clear();
        conferences.clear();
        acd_fixture::TearDown();
    }
    void code(domains_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        domains.set(domain, column, str(value), false);
    }
    std::string execute(const char* dialled, bool pin_verified = false) REQUIRES(ctrl_run_mutex)
    {
        starcode view(call);
        return text_of(starcode_execute(view, str(dialled), pin_verified));
    }
    std::string column(int row, cobjs_col name) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(row, name)); }
    // A group account with its row in the type's table and one column set.
    template <class C>
    int make_group(const char* name, const char* type, typed_table<C>& rows, C list_column, const char* list)
        REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {name}, type);
        const int row = rows.add(false);
        users.set(account, users_col::id, str(row, 1), false);
        rows.set(row, list_column, str(list), false);
        return account;
    }
    // A connected call of the extension with another party: (call, own leg, far leg).
    std::tuple<int, int, int> talking_call(int extension, const char* key, const char* trunk = "")
        REQUIRES(ctrl_run_mutex)
    {
        const int other = make_call("attendant");
        const int far = make_leg(other, (std::string(key) + "-far").c_str(), "connected");
        const int own = make_leg(other, key, "connected", extension);
        legs.set(own, legs_col::trunk, str(trunk), false);
        return {other, own, far};
    }

    int call = 0;
    int own_leg = 0;
};

// Every form of the recording code waits behind the mailbox PIN; once it is
// typed the same text runs without the gate.
TEST_F(star_code_call_codes, the_recording_code_asks_for_the_mailbox_pin_first)
{
    code(domains_col::code_rec, "*99");
    set_extension_value(anna, extensions_col::mb_pin, str("2580"));
    for (const char* dialled : {"*99", "*99*1", "*99*0", "*99sales*2"}) {
        SCOPED_TRACE(dialled);
        cobjs.set(call, cobjs_col::i1, str("old"), false);
        EXPECT_EQ(execute(dialled), "pin");
        EXPECT_EQ(column(call, cobjs_col::i2), dialled);
        EXPECT_EQ(column(call, cobjs_col::i1), "");
    }
    EXPECT_EQ(execute("*99", true), "mailbox_rec");
    // A domain that asks for no PIN, and an extension without one, pass.
    code(domains_col::code_rec, "*99");
    code(domains_col::mb_enter_pin, "false");
    EXPECT_EQ(execute("*99"), "mailbox_rec");
    code(domains_col::mb_enter_pin, "");
    set_extension_value(anna, extensions_col::mb_pin, str());
    EXPECT_EQ(execute("*99"), "mailbox_rec");
    set_extension_value(anna, extensions_col::mb_enable, str("false"));
    EXPECT_EQ(execute("*99"), "unavail");
    EXPECT_EQ(execute("*99*1"), "unavail");
}

// What each form of the code prepares: the descriptor of the file and the
// column the recording step writes, or the refusal.
TEST_F(star_code_call_codes, the_recording_code_prepares_the_right_descriptor)
{
    code(domains_col::code_rec, "*99");
    set_extension_value(anna, extensions_col::personal_greetings, str("5 1"));
    const int desk = make_group("800", "attendants", attendants, attendants_col::admin, "40");
    const int ivr = make_group("810", "ivrnodes", ivrnodes, ivrnodes_col::admin, "4*");
    const int queue = make_group("500", "acds", acds, acds_col::admin, "40 41");
    const int paging = make_group("820", "hoots", hoots, hoots_col::perm, "2* 40");
    const int closed = make_group("830", "hoots", hoots, hoots_col::perm, "");
    const int anna_row = users.get(anna, users_col::id).to_int();
    const auto row = [](int account) REQUIRES(ctrl_run_mutex) { return text_of(users.get(account, users_col::id)); };
    const auto id = [](int account) { return std::to_string(account); };
    const auto made = [](const char* kind) { return std::string("recordings/") + kind + "-[0-9a-z]{13}\\.wav"; };
    attendants.set(users.get(desk, users_col::id).to_int(), attendants_col::wf3,
                   str(("recordings/att3_" + id(desk) + ".wav").c_str()), false);
    // Each descriptor as a pattern: the new names have a random part.
    const struct {
        const char* dialled;
        const char* word;
        std::string descriptor;
    } cases[] = {
        {"*99*3", "prerec",
         "extensions " + std::to_string(anna_row) + " recordings/personal" + id(anna) +
             "-3\\.wav personal_greetings 1\\+3\\+5 1\\+5"},
        {"*99*5", "prerec",
         "extensions " + std::to_string(anna_row) + " recordings/personal" + id(anna) +
             "-5\\.wav personal_greetings 1\\+5 1"},
        {"*99*6", "unavail", ""},
        {"*99*-1", "unavail", ""},
        // A group's prompt is recorded under a new name of the server's.
        {"*99800", "prerec", "attendants " + row(desk) + " " + made("att") + " wavfile"},
        {"*99800*7", "prerec", "attendants " + row(desk) + " " + made("att") + " wavfile"},
        // The value the row held comes back if the caller discards the take.
        {"*99800*3", "prerec", "attendants " + row(desk) + " " + made("att") + " wf3  recordings%2fatt3_" + id(desk) + "\\.wav"},
        {"*99810", "prerec", "ivrnodes " + row(ivr) + " " + made("ivr") + " wavfile"},
        {"*99500", "prerec", "acds " + row(queue) + " " + made("acd") + " wavfile0"},
        {"*99500*9", "prerec", "acds " + row(queue) + " " + made("acd") + " wavfile9"},
        {"*99500*12", "prerec", "acds " + row(queue) + " " + made("acd") + " wavfile0"},
        {"*99820", "prerec", "hoots " + row(paging) + " " + made("pag") + " wavfile"},
        // An empty list lets nobody record the group's prompt.
        {"*99830", "unavail", "hoots " + row(closed) + " " + made("pag") + " wavfile"},
        {"*9941", "unavail", ""},
        {"*99999", "unavail", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        cobjs.set(call, cobjs_col::i1, str(), false);
        EXPECT_EQ(execute(c.dialled, true), c.word);
        EXPECT_TRUE(std::regex_match(column(call, cobjs_col::i1), std::regex(c.descriptor)))
            << column(call, cobjs_col::i1) << " against " << c.descriptor;
    }
    // The paging group's patterns: 201 may, 301 may not; carl is not in the
    // attendant's list.
    const int x201 = make_extension(domain, {"201"});
    const int x301 = make_extension(domain, {"301"});
    for (const auto& [who, dialled, word] : {std::tuple{x201, "*99820", "prerec"}, {x301, "*99820", "unavail"},
                                             {carl, "*99800", "unavail"}, {carl, "*99500", "prerec"}}) {
        SCOPED_TRACE(std::to_string(who) + dialled);
        cobjs.set(call, cobjs_col::iu, str(who, 1), false);
        EXPECT_EQ(execute(dialled, true), word);
    }
}

// The name and the memo go to the mailbox, which takes the call: the
// star-code view writes nothing afterwards.
TEST_F(star_code_call_codes, name_and_memo_recordings_hand_the_call_to_the_mailbox)
{
    code(domains_col::code_rec, "*99");
    const struct {
        const char* dialled;
        const char* word;
        const char* type;
    } cases[] = {
        {"*99*0", "", "mailbox"}, {"*99*9", "", "mailbox"}, {"*99*09", "", "mailbox"}, {"*99*00", "unavail", "starcode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        cobjs.set(call, cobjs_col::type, str("starcode"), false);
        cobjs.set(call, cobjs_col::is, str("before"), false);
        std::string word;
        {
            starcode view(call);
            word = text_of(starcode_execute(view, str(c.dialled), true));
            if (c.word[0] == 0) {
                EXPECT_EQ(view.call_object, 0);
            }
            view.word = str("written");
        }
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(column(call, cobjs_col::type), c.type);
        if (c.word[0] == 0) {
            EXPECT_NE(column(call, cobjs_col::is), "written");
        }
    }
}

TEST_F(star_code_call_codes, the_player_opens_only_for_recordings_the_list_allows)
{
    code(domains_col::code_play_recs, "*98");
    const struct {
        const char* playrec;
        const char* dialled;
        const char* word;
        const char* i1;
    } cases[] = {
        {"", "*98", "not_allowed", ""},
        {"41", "*98", "rec_play1", ""},
        {"41", "*9841", "rec_play1", "41"},
        {"41", "*9842", "not_allowed", "42"},
        {"", "*9841", "not_allowed", "41"},
        {"*", "*98nobody", "rec_play1", "nobody"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.playrec) + " " + c.dialled);
        set_extension_value(anna, extensions_col::playrec, str(c.playrec));
        cobjs.set(call, cobjs_col::i2, str("7"), false);
        cobjs.set(call, cobjs_col::i3, str("2"), false);
        EXPECT_EQ(execute(c.dialled), c.word);
        EXPECT_EQ(column(call, cobjs_col::i1), c.i1);
        // The player starts from the newest recording at normal speed.
        if (std::string(c.word) == "rec_play1") {
            EXPECT_EQ(column(call, cobjs_col::i2), "");
            EXPECT_EQ(column(call, cobjs_col::i3), "");
        }
    }
}

TEST_F(star_code_call_codes, park_asks_parks_on_a_free_orbit_or_fails)
{
    code(domains_col::code_park, "*85");
    const int orbit = make_group("701", "orbits", orbits, orbits_col::msg, "");
    orbits.set(users.get(orbit, users_col::id).to_int(), orbits_col::name, str("Orbit one"), false);
    set_extension_value(anna, extensions_col::orbits, str("*"));
    EXPECT_EQ(execute("*85"), "pe");

    set_extension_value(anna, extensions_col::orbits, str("701"));
    const auto [other, own, far] = talking_call(anna, "anna-talk");
    take_commands();
    EXPECT_EQ(execute("*85"), "park");
    EXPECT_EQ(column(call, cobjs_col::i1), "701");
    EXPECT_EQ(column(other, cobjs_col::type), "orbit");
    EXPECT_EQ(column(other, cobjs_col::leg), std::to_string(far));
    // The phone shows the orbit where the call waits.
    const auto shown = commands_named(take_commands(), "<sns:SetDialogCID>");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("star"), std::string::npos);
    EXPECT_NE(shown[0].find("701@pbx.example.test"), std::string::npos);
    EXPECT_NE(shown[0].find("Orbit one"), std::string::npos) << shown[0];
    // The only orbit is taken now.
    talking_call(anna, "anna-second");
    EXPECT_EQ(execute("*85"), "park_failed");
}

TEST_F(star_code_call_codes, conference_moves_the_other_parties_and_the_code_call_into_the_room)
{
    code(domains_col::code_conf, "*88");
    system_log_capture log({log_category::APP});
    EXPECT_EQ(execute("*88"), "unavail");
    EXPECT_TRUE(log.has("Conference: No suitable conference room found"));
    const int closed = make_group("900", "conferences", conferences, conferences_col::type, "scheduled");
    const int open = make_group("901", "conferences", conferences, conferences_col::type, "open");
    make_group("902", "conferences", conferences, conferences_col::type, "open");
    EXPECT_EQ(execute("*88900"), "unavail");
    (void)closed;

    const auto [first, first_own, first_far] = talking_call(anna, "anna-1");
    const auto [second, second_own, second_far] = talking_call(anna, "anna-2");
    take_commands();
    EXPECT_EQ(execute("*88"), "trans");
    for (const auto& [other, own, far] : {std::tuple{first, first_own, first_far}, {second, second_own, second_far}}) {
        EXPECT_EQ(column(other, cobjs_col::type), "conference");
        EXPECT_EQ(column(other, cobjs_col::iu), std::to_string(open));
        EXPECT_EQ(column(other, cobjs_col::leg), std::to_string(far));
        EXPECT_EQ(leg_state(own), "terminated");
        EXPECT_NE(leg_state(far), "terminated");
    }
    EXPECT_EQ(column(call, cobjs_col::type), "conference");
    EXPECT_EQ(column(call, cobjs_col::iu), std::to_string(open));
    // The three calls share the user's conference key in the room.
    EXPECT_FALSE(column(call, cobjs_col::i4).empty());
    EXPECT_EQ(column(first, cobjs_col::i4), column(call, cobjs_col::i4));
    EXPECT_EQ(column(second, cobjs_col::i4), column(call, cobjs_col::i4));
    // The parties stop hearing hold music.
    EXPECT_EQ(commands_named(take_commands(), "<sns:SetMohFile>").size(), 2u);
}

TEST_F(star_code_call_codes, conference_without_any_leg_of_the_user_is_unavailable)
{
    code(domains_col::code_conf, "*88");
    make_group("901", "conferences", conferences, conferences_col::type, "open");
    system_log_capture log({log_category::APP});
    legs.set(own_leg, legs_col::ext, str(), false);
    EXPECT_EQ(execute("*88"), "unavail");
    EXPECT_TRUE(log.has("Conference: No calls found"));
    EXPECT_EQ(column(call, cobjs_col::type), "starcode");
}

TEST_F(star_code_call_codes, transfer_sends_the_other_party_to_the_number)
{
    code(domains_col::code_transfer, "*77");
    const int target = make_extension(domain, {"43"});
    system_log_capture log({log_category::APP});
    EXPECT_EQ(execute("*77"), "unavail");
    EXPECT_TRUE(log.has("Transfer: No destination behind the code"));
    EXPECT_EQ(execute("*7743"), "unavail");  // no call of the user
    EXPECT_TRUE(routed_to().empty());

    // A call with no other party passes; nothing later matches.
    const int lonely = make_call("attendant");
    make_leg(lonely, "anna-alone", "connected", anna);
    EXPECT_EQ(execute("*7743"), "unavail");
    EXPECT_EQ(leg_state(legs.find(legs_col::id, str("anna-alone"))), "connected");
    EXPECT_TRUE(routed_to().empty());

    const auto [other, own, far] = talking_call(anna, "anna-talk");
    EXPECT_EQ(execute("*7743"), "trans");
    EXPECT_EQ(column(other, cobjs_col::leg), std::to_string(far));
    EXPECT_EQ(leg_state(own), "terminated");
    EXPECT_EQ(routed_to()[other], target);
}

TEST_F(star_code_call_codes, the_cell_phone_code_needs_a_number_an_inside_call_and_a_party)
{
    code(domains_col::code_c2, "*76");
    code(domains_col::code_callcell, "*75");
    const auto [other, own, far] = talking_call(anna, "anna-talk");
    EXPECT_EQ(execute("*76"), "unavail");  // no cell number
    set_extension_value(anna, extensions_col::cell_dis, str("0170123"));
    code(domains_col::code_callcell, "");
    EXPECT_EQ(execute("*76"), "unavail");
    code(domains_col::code_callcell, "*75");
    legs.set(own, legs_col::trunk, str("3"), false);
    EXPECT_EQ(execute("*76"), "unavail");
    EXPECT_EQ(leg_state(own), "connected");
    legs.set(own, legs_col::trunk, str(), false);
    // The routing of "*75" + "40" is the cell-phone code's own start.
    std::string routed;
    static std::string* seen = nullptr;
    seen = &routed;
    routing_hooks.star_code_call_actions = [](int, const str& dialled, int&) REQUIRES(ctrl_run_mutex) {
        *seen = text_of(dialled);
        return false;
    };
    EXPECT_EQ(execute("*76"), "trans");
    EXPECT_EQ(routed, "*7540");
    EXPECT_EQ(leg_state(own), "terminated");
    EXPECT_EQ(column(other, cobjs_col::leg), std::to_string(far));
}

TEST_F(star_code_call_codes, wake_up_and_clean_up_act_for_permitted_extensions_only)
{
    code(domains_col::code_wakeup, "*57");
    code(domains_col::code_cleanup, "*58");
    system_log_capture log({log_category::APP});
    const struct {
        const char* cleanup_list;
        const char* dialled;
        const char* word;
        int served;   // iu afterwards
        int i1;       // 0: empty
    } cases[] = {
        {"", "*57", "wkw", anna, 0},
        {"", "*5741", "unavail", anna, 0},
        {"41", "*5741", "wkw", carl, 0},
        {"4*", "*57500", "unavail", anna, 0},
        {"", "*58", "cleanup", anna, anna},
        {"", "*58nobody", "cleanup", anna, anna},
        {"", "*5841", "not_allowed", anna, 0},
        {"41", "*5841", "cleanup", anna, carl},
    };
    make_queue("500");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cleanup_list) + " " + c.dialled);
        set_extension_value(anna, extensions_col::cleanup, str(c.cleanup_list));
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        cobjs.set(call, cobjs_col::i1, str(), false);
        EXPECT_EQ(execute(c.dialled), c.word);
        EXPECT_EQ(column(call, cobjs_col::iu), std::to_string(c.served));
        EXPECT_EQ(column(call, cobjs_col::i1), c.i1 == 0 ? std::string() : std::to_string(c.i1));
    }
    EXPECT_TRUE(log.has("Cleaning up of extension 41 failed, permission denied"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
