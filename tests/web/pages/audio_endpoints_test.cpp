// The audio URLs through the router: which file each request streams, and
// that a file of another account or another domain, a missing row or a
// name reaching outside the folders streams nothing (the router goes on
// with the page instead). Paging over "playpage.wav" with a session and
// with a script's credentials, and the challenge for everything else.
#include "web/pages/audio_endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "media/audio/wav_stream.h"
#include "pbx/attendant/attendant_recordings.h"
#include "pbx/conference/conference_bookings.h"
#include "tests/web/server/login_fixture.h"
#include "tests/support/table_row_util.h"

namespace login_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class audio_urls : public login_fixture {
protected:
    void SetUp() override
    {
        login_fixture::SetUp();
        // The call recordings are a table the main loop declares.
        declare_large_tables();
        web_router_hooks.audio_endpoint = serve_audio_url;
        web_router_hooks.play_page = play_page_request;
        other = make_domain("other.example.test");
        carol = make_extension(other, {"40"});
        attendant = make_account(domain, {"70"}, "attendants");
        std::filesystem::create_directories("recordings");
        std::filesystem::create_directories("audio_moh");
        std::filesystem::create_directories("audio_en");
        std::filesystem::create_directories("audio_upload");
    }

    // A 16-bit PCM WAVE file of the given number of samples.
    static void write_wav(const std::string& path, int samples)
    {
        const int bytes = samples * 2;
        auto le32 = [](int v) {
            return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
        };
        std::string wav = "RIFF" + le32(36 + bytes) + "WAVEfmt " + le32(16) +
                          std::string("\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 16) + "data" + le32(bytes);
        wav += std::string(size_t(bytes), '\x01');
        std::ofstream(path, std::ios::binary) << wav;
    }

    std::string add_session(const char* id, session::session_t type, int account, int session_domain)
        REQUIRES(ctrl_run_mutex)
    {
        session s;
        s.type = type;
        if (account != 0) s.variables[str("id")] = str(account, 1);
        s.variables[str("domain")] = str(session_domain, 1);
        http_sessions[str(id)] = s;
        return id;
    }

    // The file the request streamed; empty when it streamed none.
    std::string streamed(const std::string& session_id, const std::string& target) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        handle_http_request(c.request, value_of(get(target, cookie(session_id))));
        return c.request.wav().is_open() ? text_of(c.request.wav().file) : std::string();
    }


    struct stream_case {
        const char* label;
        std::string session;
        std::string target;
        std::string file;
    };
    // Each request streams the file named, or nothing where it is empty.
    void expect_streamed(const std::vector<stream_case>& cases) REQUIRES(ctrl_run_mutex)
    {
        for (const auto& c : cases) EXPECT_EQ(streamed(c.session, c.target), c.file) << c.label;
    }

    int other = 0;
    int carol = 0;
    int attendant = 0;
};

TEST_F(audio_urls, each_file_goes_only_to_who_may_have_it)
{
    for (const char* file : {"recordings/vm1.wav", "recordings/vm2.wav", "recordings/rec_a.wav", "recordings/rec_b.wav",
                             "audio_moh/jazz.wav", "audio_en/hold.wav", "audio_upload/audio_b.wav",
                             "recordings/name_a.wav", "recordings/name_b.wav"})
        write_wav(file, 80);
    // The attendant's row names its prompts: one by the name the server
    // gave before, one by a name with a random part.
    const std::string att_third = "recordings/att-third00000000.wav";
    write_wav(text_of(attendant_default_recording_file(attendant)), 80);
    write_wav(att_third, 80);
    const int att_row = attendants.add(false);
    users.set(attendant, users_col::id, str(att_row, 1), true);
    attendants.set(att_row, attendants_col::wavfile, attendant_default_recording_file(attendant), false);
    attendants.set(att_row, attendants_col::wf3, value_of(att_third), false);
    write_wav("pbx.xml", 80);
    const std::string a = std::to_string(alice), b = std::to_string(bob);
    const int vm_alice = add_row(messages, {{messages_col::user, a}, {messages_col::filename, "recordings/vm1.wav"}, {messages_col::callid, "c1"}});
    const int vm_carol =
        add_row(messages, {{messages_col::user, std::to_string(carol)}, {messages_col::filename, "recordings/vm2.wav"}, {messages_col::callid, "c2"}});
    const int rec_a = add_row(recs, {{recs_col::f, "recordings/rec_a.wav"}, {recs_col::d, std::to_string(domain)}, {recs_col::e, a}, {recs_col::a, a}});
    const int rec_b =
        add_row(recs, {{recs_col::f, "recordings/rec_b.wav"}, {recs_col::d, std::to_string(other)}, {recs_col::e, std::to_string(carol)},
                       {recs_col::a, std::to_string(carol)}});
    // A row whose parties are empty: a session without an account of its
    // own must not count as its party.
    const int rec_empty = add_row(recs, {{recs_col::f, "recordings/rec_a.wav"}, {recs_col::d, std::to_string(other)}});
    // A queue's recording of a trunk caller: no extension, the domain's.
    const int rec_queue = add_row(recs, {{recs_col::f, "recordings/rec_b.wav"}, {recs_col::d, std::to_string(domain)}, {recs_col::a, a}});
    const int moh_plain = add_row(mohs, {{mohs_col::file, "jazz.wav"}, {mohs_col::domain, std::to_string(domain)}});
    const int moh_path = add_row(mohs, {{mohs_col::file, "audio_en/hold.wav"}, {mohs_col::domain, std::to_string(domain)}});
    const int moh_escape = add_row(mohs, {{mohs_col::file, "../pbx.xml"}, {mohs_col::domain, std::to_string(domain)}});
    const int audio_b = add_row(audiofiles, {{audiofiles_col::name, "audio_upload/audio_b.wav"}, {audiofiles_col::domain, std::to_string(other)}});
    const int name_a = add_row(user_alias, {{user_alias_col::wav, "recordings/name_a.wav"}, {user_alias_col::domain, std::to_string(domain)}});
    const int name_b = add_row(user_alias, {{user_alias_col::wav, "recordings/name_b.wav"}, {user_alias_col::domain, std::to_string(other)}});

    const std::string s_alice = add_session("alicesession00000001", session::user, alice, domain);
    const std::string s_bob = add_session("bobsession0000000001", session::user, bob, domain);
    const std::string s_admin_a = add_session("adminasession0000001", session::domain_admin, 0, domain);
    const std::string s_admin_b = add_session("adminbsession0000001", session::domain_admin, 0, other);
    const std::string s_system = add_session("systemsession0000001", session::system_admin, 0, domain);
    // The attendant's page open: by its domain's administrator, by another
    // domain's, and in a user's session.
    const std::string s_attendant = add_session("attsession0000000001", session::domain_admin, attendant, domain);
    const std::string s_attendant_b = add_session("attsession0000000002", session::domain_admin, attendant, other);
    const std::string s_attendant_user = add_session("attsession0000000003", session::user, attendant, domain);
    const std::string s_visitor = add_session("visitorsession000001", session::not_logged_in, 0, 0);

    auto n = [](int row) { return std::to_string(row); };
    expect_streamed({
        {"owner hears her message", s_alice, "/audio.wav?type=voicemail&id=" + n(vm_alice), "recordings/vm1.wav"},
        {"another extension does not", s_bob, "/audio.wav?type=voicemail&id=" + n(vm_alice), ""},
        {"the domain administrator does not", s_admin_a, "/audio.wav?type=voicemail&id=" + n(vm_alice), ""},
        {"another domain's administrator does not", s_admin_b, "/audio.wav?type=voicemail&id=" + n(vm_alice), ""},
        {"message.wav for the owner", s_alice, "/message.wav?msg=" + n(vm_alice), "recordings/vm1.wav"},
        {"message.wav of another domain's owner", s_alice, "/message.wav?msg=" + n(vm_carol), ""},
        {"message.wav without an account", s_admin_a, "/message.wav?msg=" + n(vm_alice), ""},
        {"missing message row", s_alice, "/message.wav?msg=999", ""},
        {"attendant's default recording", s_attendant, "/audio.wav?type=attendant&number=0",
         text_of(attendant_default_recording_file(attendant))},
        {"attendant's numbered recording", s_attendant, "/audio.wav?type=attendant&number=3", att_third},
        {"attendant's recording for another domain's administrator", s_attendant_b,
         "/audio.wav?type=attendant&number=0", ""},
        {"attendant's recording in a user's session", s_attendant_user, "/audio.wav?type=attendant&number=3", ""},
        {"attendant's recording its row does not name", s_attendant, "/audio.wav?type=attendant&number=2", ""},
        {"an extension is no attendant", s_alice, "/audio.wav?type=attendant&number=0", ""},
        {"recording of her own call", s_alice, "/audio.wav?type=recording&id=" + n(rec_a), "recordings/rec_a.wav"},
        {"recording of someone else's call", s_bob, "/audio.wav?type=recording&id=" + n(rec_a), ""},
        {"recording for the domain's administrator", s_admin_a, "/audio.wav?type=recording&id=" + n(rec_a),
         "recordings/rec_a.wav"},
        {"recording of another domain", s_admin_a, "/audio.wav?type=recording&id=" + n(rec_b), ""},
        {"recording for the system administrator", s_system, "/audio.wav?type=recording&id=" + n(rec_b),
         "recordings/rec_b.wav"},
        {"playrec.wav for a party", s_alice, "/playrec.wav?file=" + n(rec_a), "recordings/rec_a.wav"},
        {"playrec.wav for another extension", s_bob, "/playrec.wav?file=" + n(rec_a), ""},
        {"playrec.wav for the recorded domain's administrator", s_admin_b, "/playrec.wav?file=" + n(rec_b),
         "recordings/rec_b.wav"},
        {"playrec.wav of another domain", s_admin_a, "/playrec.wav?file=" + n(rec_b), ""},
        {"playrec.wav of a row without parties", s_admin_a, "/playrec.wav?file=" + n(rec_empty), ""},
        {"playrec.wav of the domain's queue recording", s_admin_a, "/playrec.wav?file=" + n(rec_queue),
         "recordings/rec_b.wav"},
        {"playrec.wav of a queue recording for another domain", s_admin_b, "/playrec.wav?file=" + n(rec_queue), ""},
        {"playrec.wav for a visitor", s_visitor, "/playrec.wav?file=" + n(rec_a), ""},
        {"hold music under its folder", s_admin_a, "/audio.wav?type=moh&id=" + n(moh_plain), "audio_moh/jazz.wav"},
        {"hold music with a path", s_admin_a, "/audio.wav?type=moh&id=" + n(moh_path), "audio_en/hold.wav"},
        {"hold music of another domain", s_admin_b, "/audio.wav?type=moh&id=" + n(moh_plain), ""},
        {"hold music for a user", s_alice, "/audio.wav?type=moh&id=" + n(moh_plain), ""},
        {"hold music naming a file outside the folders", s_system, "/audio.wav?type=moh&id=" + n(moh_escape), ""},
        {"audio file of the domain", s_admin_b, "/audio.wav?type=audio&id=" + n(audio_b), "audio_upload/audio_b.wav"},
        {"audio file of another domain", s_admin_a, "/audio.wav?type=audio&id=" + n(audio_b), ""},
        {"recorded name of the domain", s_admin_a, "/audio.wav?type=name&id=" + n(name_a), "recordings/name_a.wav"},
        {"recorded name of another domain", s_admin_a, "/audio.wav?type=name&id=" + n(name_b), ""},
        {"unknown type", s_system, "/audio.wav?type=file&id=../pbx.xml", ""},
        {"playback.wav audio file row for its administrator", s_admin_b,
         "/playback.wav?file=audiofile_" + n(audio_b), "audio_upload/audio_b.wav"},
        {"playback.wav audio file row of another domain", s_admin_a, "/playback.wav?file=audiofile_" + n(audio_b),
         ""},
        {"playback.wav audio file row for a visitor", s_visitor, "/playback.wav?file=audiofile_" + n(audio_b), ""},
        {"playback.wav audio file row 0", s_system, "/playback.wav?file=audiofile_0", ""},
        {"playback.wav of a name outside the folders", s_alice, "/playback.wav?file=../pbx.xml", ""},
        {"playback.wav attendant's own file", s_attendant, "/playback.wav?file=wf3", att_third},
        {"playback.wav attendant's file for another domain's administrator", s_attendant_b, "/playback.wav?file=wf3",
         ""},
        {"playback.wav attendant's file with a path", s_attendant, "/playback.wav?file=wf..%2F..%2Fpbx", ""},
    });
}

TEST_F(audio_urls, a_booking_recording_plays_for_who_acts_for_its_moderator)
{
    const int room = make_account(domain, {"700"}, "conferences");
    const int other_room = make_account(other, {"700"}, "conferences");
    auto booking = [](int moderator) REQUIRES(ctrl_run_mutex) {
        return add_row(schedules, {{schedules_col::moderator, std::to_string(moderator)}, {schedules_col::record, "true"}});
    };
    const int by_room = booking(room);
    const int by_alice = booking(alice);
    const int unrecorded = booking(room);
    const int empty = booking(room);
    const int abroad = booking(other_room);
    for (int row : {by_room, by_alice, abroad}) write_wav(text_of(booking_recording_file(row)), 80);
    std::ofstream(text_of(booking_recording_file(empty)));

    const std::string s_room_admin = add_session("roomadminsession0001", session::domain_admin, room, domain);
    const std::string s_room_system = add_session("roomsystemsession001", session::system_admin, room, domain);
    const std::string s_other_admin = add_session("otheradminsession001", session::domain_admin, room, other);
    const std::string s_abroad_admin = add_session("abroadadminsession01", session::domain_admin, other_room, other);
    // A session of this domain whose open account is another domain's room.
    const std::string s_admin_on_abroad = add_session("adminonabroadsess001", session::domain_admin, other_room, domain);
    const std::string s_alice = add_session("alicesession00000001", session::user, alice, domain);
    http_sessions[value_of(s_alice)].variables[str("login_id")] = str(alice, 1);
    // A user session whose open account is not the signed-in one.
    const std::string s_bob_on_alice = add_session("bobonalicesession001", session::user, alice, domain);
    http_sessions[value_of(s_bob_on_alice)].variables[str("login_id")] = str(bob, 1);
    const std::string s_visitor = add_session("visitorsession000001", session::not_logged_in, 0, 0);

    auto n = [](int row) { return std::to_string(row); };
    expect_streamed({
        {"the domain administrator on the room's page", s_room_admin, "/playback.wav?conf=" + n(by_room),
         text_of(booking_recording_file(by_room))},
        {"the system administrator on the room's page", s_room_system, "/playback.wav?conf=" + n(by_room),
         text_of(booking_recording_file(by_room))},
        {"the moderator herself", s_alice, "/playback.wav?conf=" + n(by_alice), text_of(booking_recording_file(by_alice))},
        {"a booking of another moderator", s_room_admin, "/playback.wav?conf=" + n(by_alice), ""},
        {"the user for a room's booking", s_alice, "/playback.wav?conf=" + n(by_room), ""},
        {"a user session open on another account", s_bob_on_alice, "/playback.wav?conf=" + n(by_alice), ""},
        {"another domain's administrator on this domain's room", s_other_admin, "/playback.wav?conf=" + n(by_room), ""},
        {"the other domain's administrator on its own room", s_abroad_admin, "/playback.wav?conf=" + n(abroad),
         text_of(booking_recording_file(abroad))},
        {"this domain's administrator on another domain's room", s_admin_on_abroad,
         "/playback.wav?conf=" + n(abroad), ""},
        {"a visitor", s_visitor, "/playback.wav?conf=" + n(by_room), ""},
        {"a booking without a recording", s_room_admin, "/playback.wav?conf=" + n(unrecorded), ""},
        {"an empty recording", s_room_admin, "/playback.wav?conf=" + n(empty), ""},
        {"a missing booking", s_room_admin, "/playback.wav?conf=999", ""},
        {"a booking named by a path", s_room_admin, "/playback.wav?conf=..%2Fpbx.xml", ""},
    });
}

TEST_F(audio_urls, a_message_is_marked_read_when_it_is_heard)
{
    write_wav("recordings/vm1.wav", 80);
    const std::string a = std::to_string(alice);
    const int by_audio = add_row(messages, {{messages_col::user, a}, {messages_col::filename, "recordings/gone.wav"}, {messages_col::callid, "c1"}, {messages_col::new_, "true"}});
    const int by_message = add_row(messages, {{messages_col::user, a}, {messages_col::filename, "recordings/gone.wav"}, {messages_col::callid, "c2"}, {messages_col::new_, "true"}});
    const int played = add_row(messages, {{messages_col::user, a}, {messages_col::filename, "recordings/vm1.wav"}, {messages_col::callid, "c3"}, {messages_col::new_, "true"}});
    const std::string s_alice = add_session("alicesession00000001", session::user, alice, domain);
    // audio.wav counts the message as heard once its file is named, even
    // when the file is gone; message.wav only after the sound went out.
    EXPECT_EQ(streamed(s_alice, "/audio.wav?type=voicemail&id=" + std::to_string(by_audio)), "");
    EXPECT_EQ(text_of(messages.get(by_audio, messages_col::new_)), "false");
    EXPECT_EQ(streamed(s_alice, "/message.wav?msg=" + std::to_string(by_message)), "");
    EXPECT_EQ(text_of(messages.get(by_message, messages_col::new_)), "true");
    EXPECT_EQ(streamed(s_alice, "/message.wav?msg=" + std::to_string(played)), "recordings/vm1.wav");
    EXPECT_EQ(text_of(messages.get(played, messages_col::new_)), "false");
}

TEST_F(audio_urls, an_answered_request_lets_go_of_its_session_and_a_refused_one_gets_the_page)
{
    write_wav("recordings/vm1.wav", 80);
    const int row = add_row(messages, {{messages_col::user, std::to_string(alice)}, {messages_col::filename, "recordings/vm1.wav"}});
    const std::string s_alice = add_session("alicesession00000001", session::user, alice, domain);
    const std::string s_bob = add_session("bobsession0000000001", session::user, bob, domain);
    {
        test_connection c;
        handle_http_request(c.request, value_of(get("/message.wav?msg=" + std::to_string(row), cookie(s_alice))));
        EXPECT_TRUE(c.request.session_id.empty());
        c.request.flush();
        EXPECT_TRUE(c.sent_anything());
        const std::string head = c.received;
        EXPECT_NE(head.find("Content-Type: audio/wav"), std::string::npos) << head;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(44 + 160)), std::string::npos) << head;
    }
    test_connection c;
    const std::string reply = exchange(c, get("/message.wav?msg=" + std::to_string(row), cookie(s_bob)));
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(reply), "page message.wav");
}

TEST_F(audio_urls, paging_needs_a_session_or_the_extension_s_web_password)
{
    const std::string s_alice = add_session("alicesession00000001", session::user, alice, domain);
    http_sessions[str(s_alice.c_str())].variables[str("token")] = str("tk-alice");
    const std::string page = "/playpage.wav?dest=60&file=%24a%2Fbeep.wav";
    auto basic = [](const std::string& credentials) {
        return "Authorization: Basic " + text_of(base64_encode(value_of(credentials), 2147483647)) + "\r\n";
    };
    const std::string user = "&user=40%40pbx.example.test";
    const struct {
        const char* label;
        std::string target;
        std::string headers;
        bool paged;
    } cases[] = {
        // A link of any page would send the cookie along: a session pages
        // only by a POST with its token.
        {"the session's link", page, cookie(s_alice), false},
        {"the session's link with its token", page + "&token=tk-alice", cookie(s_alice), false},
        {"password in the parameter", page + user + "&auth=40%40pbx.example.test%3Aalice-pw", "", true},
        {"Basic credentials", page + user, basic("40@pbx.example.test:alice-pw"), true},
        {"wrong password", page + user, basic("40@pbx.example.test:bob-pw"), false},
        {"another extension's password", page + "&user=41%40pbx.example.test",
         basic("41@pbx.example.test:alice-pw"), false},
        // With two domains a bare name could be either.
        {"bare name on a system of two domains", page + user, basic("40:alice-pw"), false},
        {"no credentials", page + user, "", false},
        {"an account that is no extension", page + "&user=70%40pbx.example.test&auth=70%40pbx.example.test%3A",
         "", false},
    };
    for (const auto& c : cases) {
        test_connection connection;
        const std::string reply = exchange(connection, get(c.target, c.headers));
        if (c.paged) {
            EXPECT_EQ(body_of(reply).rfind("page playpage.wav", 0), 0u) << c.label << ": " << reply;
        } else {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 401 Unauthorized") << c.label;
            // The realm is the domain the script named.
            const std::string realm = c.target.find("user=") != std::string::npos ? "pbx.example.test" : "";
            EXPECT_NE(reply.find("REALM=\"" + realm + "\""), std::string::npos) << c.label << ": " << reply;
        }
        EXPECT_TRUE(connection.request.session_id.empty()) << c.label;
    }
    const struct {
        const char* label;
        std::string body;
        bool paged;
    } posts[] = {
        {"the session's post", "dest=60&file=%24a%2Fbeep.wav&token=tk-alice", true},
        {"a post without the token", "dest=60&file=%24a%2Fbeep.wav", false},
        {"a post with another token", "dest=60&file=%24a%2Fbeep.wav&token=tk-other", false},
        {"the session without a group", "file=x&token=tk-alice", false},
    };
    for (const auto& c : posts) {
        test_connection connection;
        const std::string reply = exchange(connection, post("/playpage.wav", c.body, cookie(s_alice)));
        if (c.paged) EXPECT_EQ(body_of(reply).rfind("page playpage.wav", 0), 0u) << c.label << ": " << reply;
        else EXPECT_EQ(status_of(reply), "HTTP/1.1 401 Unauthorized") << c.label;
    }
    // An extension without a web password is never let in by one.
    extensions.set(users.get(bob, users_col::id).to_int(), extensions_col::web_pass, str(), false);
    test_connection connection;
    EXPECT_EQ(status_of(exchange(connection, get(page + "&user=41%40pbx.example.test&auth=41%40pbx.example.test%3A"))),
              "HTTP/1.1 401 Unauthorized");
    // On a system of one domain the bare name is the extension's.
    ASSERT_TRUE(domains.remove(other));
    test_connection single;
    EXPECT_EQ(body_of(exchange(single, get(page + user, basic("40:alice-pw")))).rfind("page playpage.wav", 0), 0u);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace login_test
