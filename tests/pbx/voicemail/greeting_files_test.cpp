// Greeting, name, ringback and picture files of an extension: uploads that
// are playable WAV images stored with their columns, the choice of the
// active greeting, deletes, the page controls, and the form that only a
// POST carrying the session's token may drive.
#include "pbx/voicemail/greeting_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "media/audio/wav_format.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// A WAV image of the format with a second of silence, or with another rate
// or channel count patched in.
str wav_image(int format, int rate = 8000, int channels = 1)
{
    const int bytes = format == wav_format::gsm ? 1625 : 16000;
    str image = wav_header(format, bytes) + str(std::string(size_t(bytes), '\0').c_str(), bytes);
    std::string raw = text_of(image);
    // fmt content starts at 20: tag, channels, rate.
    raw[22] = char(channels);
    raw[24] = char(rate & 0xFF);
    raw[25] = char((rate >> 8) & 0xFF);
    return str(raw.data(), int(raw.size()));
}

class greeting_files : public voicemail_fixture {
protected:
    std::string personal(const char* number) { return text_of(personal_greeting_file(carl, str(number))); }
    std::string column(extensions_col name) REQUIRES(ctrl_run_mutex) { return extension_column(carl, name); }
};

TEST_F(greeting_files, only_playable_wav_uploads_are_stored)
{
    struct case_t {
        const char* what;
        str data;
        bool stored;
    };
    const case_t cases[] = {
        {"pcm", wav_image(wav_format::pcm), true},
        {"gsm", wav_image(wav_format::gsm), true},
        {"ulaw", wav_image(wav_format::ulaw), false},
        {"16 kHz", wav_image(wav_format::pcm, 16000), false},
        {"stereo", wav_image(wav_format::pcm, 8000, 2), false},
        {"empty", str(), false},
        {"not riff", str("ID3 this is an mp3"), false},
        {"no format chunk", str("RIFF\x04\0\0\0WAVE", 12), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        set_extension(carl, extensions_col::personal_greetings, "");
        set_extension(carl, extensions_col::name_use, "");
        remove_file(str(personal("2").c_str()), true);
        remove_file(name_recording_file(carl), true);
        greeting_store(carl, str("personal2"), c.data);
        greeting_store(carl, str("name"), c.data);
        EXPECT_EQ(file_exists(str(personal("2").c_str())), c.stored);
        EXPECT_EQ(file_exists(name_recording_file(carl)), c.stored);
        EXPECT_EQ(column(extensions_col::personal_greetings), c.stored ? " 2" : "");
        EXPECT_EQ(column(extensions_col::name_use), c.stored ? "true" : "");
    }
}

// A file that cannot be written is not reported as stored, and nothing
// names the file it did not become.
TEST_F(greeting_files, an_upload_that_cannot_be_written_is_a_failure)
{
    const str image = wav_image(wav_format::pcm);
    set_extension(carl, extensions_col::personal_greetings, "");
    set_extension(carl, extensions_col::name_use, "");
    users.set(carl, users_col::rf, str(), false);
    // A folder where each file should go: every write fails.
    for (const str& file : {str(personal("3").c_str()), name_recording_file(carl), ringback_recording_file(carl)}) {
        remove_file(file, true);
        std::filesystem::create_directories(text_of(file));
    }
    EXPECT_FALSE(greeting_store(carl, str("personal3"), image));
    EXPECT_FALSE(greeting_store(carl, str("name"), image));
    EXPECT_FALSE(greeting_store(carl, str("ringback"), image));
    EXPECT_EQ(column(extensions_col::personal_greetings), "");
    EXPECT_EQ(column(extensions_col::name_use), "");
    EXPECT_EQ(text_of(users.get(carl, users_col::rf)), "");
    const greeting_form_fields upload = {{str("personal3"), image}};
    EXPECT_FALSE(greeting_form_post(carl, str("editfiles"), str("POST"), str("abc"), str("abc"), upload));
    // An image that is no WAV is still only ignored.
    EXPECT_TRUE(greeting_store(carl, str("personal4"), str("not a wav")));
}

TEST_F(greeting_files, greetings_are_listed_once_chosen_by_number_and_deleted_in_byte_order)
{
    const str image = wav_image(wav_format::pcm);
    greeting_store(carl, str("personal2"), image);
    greeting_store(carl, str("personal2"), image);
    EXPECT_EQ(column(extensions_col::personal_greetings), " 2");
    // A number of more than one digit is stored and listed, but the choice
    // takes only 1 to 5.
    greeting_store(carl, str("personal10"), image);
    greeting_store(carl, str("personal3"), image);
    EXPECT_EQ(column(extensions_col::personal_greetings), " 2 10 3");

    struct choice_t {
        const char* data;
        const char* personal;
        const char* name_use;
    };
    set_extension(carl, extensions_col::name_use, "true");
    for (const choice_t& c : {choice_t{"3", "recordings/personal%d-3.wav", "true"},
                              choice_t{"4", "recordings/personal%d-3.wav", "true"},
                              choice_t{"7", "recordings/personal%d-3.wav", "true"},
                              choice_t{"9", "", "false"}, choice_t{"2", "recordings/personal%d-2.wav", "false"},
                              choice_t{"0", "", "true"}}) {
        SCOPED_TRACE(c.data);
        greeting_store(carl, str("greeting"), str(c.data));
        EXPECT_EQ(column(extensions_col::personal), text_of(str::sprintf(c.personal, str::make_arg(carl))));
        EXPECT_EQ(column(extensions_col::name_use), c.name_use);
    }

    greeting_store(carl, str("greeting"), str("2"));
    greeting_delete(carl, str("personal3"));
    EXPECT_EQ(column(extensions_col::personal_greetings), "10 2");
    EXPECT_EQ(column(extensions_col::personal), "") << "any delete ends the active greeting";
    EXPECT_FALSE(file_exists(str(personal("3").c_str())));
    EXPECT_TRUE(file_exists(str(personal("10").c_str())));

    // Not a greeting kind: ignored everywhere.
    greeting_store(carl, str("personalx"), image);
    greeting_delete(carl, str("personalx"));
    EXPECT_EQ(column(extensions_col::personal_greetings), "10 2");
    EXPECT_EQ(text_of(greeting_wav_file(carl, str("personalx"))), "");
}

TEST_F(greeting_files, a_greeting_number_is_digits_alone)
{
    const struct {
        const char* kind;
        const char* number;  // nullptr: no personal greeting
    } cases[] = {
        {"personal1", "1"},   {"personal10", "10"}, {"personal 1", nullptr}, {"personal1 ", nullptr},
        {"personal-1", nullptr}, {"personal+1", nullptr}, {"personal", nullptr}, {"Personal1", nullptr},
    };
    const str image = wav_image(wav_format::pcm);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.kind + "\"");
        set_extension(carl, extensions_col::personal_greetings, "");
        str number;
        EXPECT_EQ(greeting_kind(str(c.kind), number), c.number != nullptr);
        if (c.number != nullptr) {
            EXPECT_EQ(text_of(number), c.number);
        }
        // Neither stored under a name of its own nor listed.
        greeting_store(carl, str(c.kind), image);
        EXPECT_EQ(column(extensions_col::personal_greetings), c.number ? " " + std::string(c.number) : "");
        EXPECT_EQ(text_of(greeting_wav_file(carl, str(c.kind))), c.number ? personal(c.number) : "");
    }
}

TEST_F(greeting_files, controls_show_only_for_existing_files_and_escape_the_page)
{
    greeting_store(carl, str("personal1"), wav_image(wav_format::pcm));
    EXPECT_EQ(text_of(greeting_wav_existing(carl, str("personal1"))), personal("1"));
    const std::string html =
        text_of(greeting_wav_html(carl, str("personal1"), str("ext.htm\"><script>x</script>"), str("tok<1>")));
    EXPECT_NE(html.find("playback.wav?file=personal1"), std::string::npos) << html;
    EXPECT_NE(html.find("method=\"post\""), std::string::npos);
    EXPECT_NE(html.find("action=\"ext.htm&#34;&#62;&#60;script&#62;x&#60;/script&#62;\""), std::string::npos) << html;
    EXPECT_NE(html.find("name=\"token\" value=\"tok&#60;1&#62;\""), std::string::npos) << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos);

    // A file of size zero, an unlisted greeting, a missing file: nothing.
    EXPECT_TRUE(write_whole_file(str(), personal_greeting_file(carl, str("4"))));
    set_extension(carl, extensions_col::personal_greetings, "1 4");
    EXPECT_EQ(text_of(greeting_wav_html(carl, str("personal4"), str("ext.htm"), str("t"))), "");
    EXPECT_TRUE(write_whole_file(wav_image(wav_format::pcm), personal_greeting_file(carl, str("5"))));
    EXPECT_EQ(text_of(greeting_wav_existing(carl, str("personal5"))), "");
    EXPECT_EQ(text_of(greeting_wav_html(carl, str("name"), str("ext.htm"), str("t"))), "");

    // Another account type has no such files.
    EXPECT_EQ(text_of(greeting_wav_file(domain + 1000, str("name"))), "");
}

TEST_F(greeting_files, the_picture_file_is_the_accounts_own_inside_recordings)
{
    const std::string own = "extensions" + std::to_string(carl) + ".png";
    const std::string images = "http://{x-pre-http}/images/";
    struct case_t {
        std::string picture;
        std::string file;
    };
    for (const case_t& c : {case_t{images + own, "recordings/" + own},
                            case_t{"https://cdn.example.test/images/" + own, ""},
                            // Another account's picture, a message or greeting file.
                            case_t{images + "p42.png", ""},
                            case_t{images + "extensions" + std::to_string(carl + 1) + ".png", ""},
                            case_t{images + "msg" + std::to_string(carl) + ".wav", ""},
                            case_t{images + "../pbx.xml", ""},
                            case_t{images + own + "/../../pbx.xml", ""},
                            case_t{images + ".hidden", ""},
                            case_t{images, ""}}) {
        SCOPED_TRACE(c.picture);
        set_extension(carl, extensions_col::picture, c.picture.c_str());
        EXPECT_EQ(text_of(account_picture_file(carl)), c.file);
    }

    // A picture that names a file not the account's own deletes nothing.
    EXPECT_TRUE(write_whole_file(str("keep"), str("pbx.xml")));
    EXPECT_TRUE(write_whole_file(str("keep"), str("recordings/msg1.wav")));
    for (const char* other : {"http://{x-pre-http}/images/../pbx.xml", "http://{x-pre-http}/images/msg1.wav"}) {
        set_extension(carl, extensions_col::picture, other);
        EXPECT_EQ(text_of(user_picture_html(carl, str("picture"), str("ext.htm"), str("t"))), "");
        greeting_delete(carl, str("picture"));
        EXPECT_EQ(column(extensions_col::picture), "");
    }
    EXPECT_TRUE(file_exists(str("pbx.xml")));
    EXPECT_TRUE(file_exists(str("recordings/msg1.wav")));

    EXPECT_TRUE(write_whole_file(str("png"), value_of("recordings/" + own)));
    set_extension(carl, extensions_col::picture, (images + own).c_str());
    EXPECT_EQ(text_of(user_picture_existing(carl, str("picture"))), "recordings/" + own);
    EXPECT_NE(text_of(user_picture_html(carl, str("picture"), str("ext.htm"), str("t"))).find("deletepic"),
              std::string::npos);
    greeting_delete(carl, str("picture"));
    EXPECT_FALSE(file_exists(value_of("recordings/" + own)));
}

TEST_F(greeting_files, the_form_needs_a_post_with_the_session_token)
{
    const str image = wav_image(wav_format::pcm);
    const greeting_form_fields upload = {{str("personal1"), image}, {str("ringback"), image}};
    struct case_t {
        const char* method;
        const char* session;
        const char* posted;
        bool done;
    };
    for (const case_t& c : {case_t{"GET", "abc", "abc", false}, case_t{"POST", "abc", "abd", false},
                            case_t{"POST", "abc", "", false}, case_t{"POST", "", "", false},
                            case_t{"POST", "abc", "abc", true}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.session + "/" + c.posted);
        EXPECT_EQ(greeting_form_post(carl, str("editfiles"), str(c.method), str(c.session), str(c.posted), upload),
                  c.done);
        EXPECT_EQ(file_exists(str(personal("1").c_str())), c.done);
        EXPECT_EQ(file_exists(ringback_recording_file(carl)), c.done);
    }
    EXPECT_EQ(text_of(users.get(carl, users_col::rf)), text_of(ringback_recording_file(carl)));

    const greeting_form_fields remove = {{str("deletewav"), str("true")}, {str("file"), str("ringback")}};
    EXPECT_FALSE(greeting_form_post(carl, str("deletewav"), str("GET"), str("abc"), str("abc"), remove));
    EXPECT_TRUE(file_exists(ringback_recording_file(carl)));
    EXPECT_TRUE(greeting_form_post(carl, str("deletewav"), str("POST"), str("abc"), str("abc"), remove));
    EXPECT_FALSE(file_exists(ringback_recording_file(carl)));
    EXPECT_EQ(text_of(users.get(carl, users_col::rf)), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
