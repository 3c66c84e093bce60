// The hold-music and audio-file rows: each scope lists only its own rows,
// markup in names stays text, a player appears only for a file that is
// there, and the edit and delete controls only for who may use them.
#include "web/pages/audio_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "core/string/file_helpers.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/table_row_util.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class audio_rows : public accounts_fixture {
protected:
    void TearDown() override
    {
        clear_translations();
        accounts_fixture::TearDown();
    }
    static audio_rows_view view_of(int domain, bool editable)
    {
        audio_rows_view view;
        view.domain = domain;
        view.page = str("dom_audio.htm");
        view.token = str("tok");
        view.editable = editable;
        return view;
    }
};

int count_of(const std::string& text, const std::string& part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) found++;
    return found;
}

TEST_F(audio_rows, hold_music_of_each_scope_with_players_only_for_files_that_are_there)
{
    const int domain = make_domain("a.example.test");
    const int other = make_domain("b.example.test");
    ASSERT_TRUE(write_whole_file(str("RIFF...."), str("audio_moh/moh9.wav")));
    set_translation(str("audio_lists.htm"), str("moh_type_file"), str("en"), str("File"));
    const int own = add_row(mohs, {{mohs_col::name, "<b>jazz</b>"}, {mohs_col::type, "file"}, {mohs_col::file, "moh9.wav"},
                                   {mohs_col::domain, std::to_string(domain)}});
    const int missing = add_row(mohs, {{mohs_col::name, "gone"}, {mohs_col::type, "file"}, {mohs_col::file, "moh77.wav"},
                                       {mohs_col::domain, std::to_string(domain)}});
    const int stream = add_row(mohs, {{mohs_col::name, "radio"}, {mohs_col::type, "rtp"}, {mohs_col::file, "239.0.0.1:5004&x"},
                                      {mohs_col::domain, std::to_string(domain)}});
    const int foreign = add_row(mohs, {{mohs_col::name, "theirs"}, {mohs_col::type, "file"}, {mohs_col::domain, std::to_string(other)}});
    const int shared = add_row(mohs, {{mohs_col::name, "everyone"}, {mohs_col::type, "file"}, {mohs_col::domain, ""}});

    const std::string rows = text_of(hold_music_rows_html(view_of(domain, true), str("audio_lists.htm"), str("en")));
    EXPECT_EQ(count_of(rows, "<tr "), 3) << rows;
    EXPECT_NE(rows.find("&#60;b&#62;jazz&#60;/b&#62;"), std::string::npos);
    EXPECT_EQ(rows.find("<b>"), std::string::npos);
    EXPECT_NE(rows.find("src=\"audio.wav?type=moh&amp;id=" + std::to_string(own) + "\""), std::string::npos);
    EXPECT_EQ(rows.find("id=" + std::to_string(missing) + "\""), std::string::npos) << "no player without a file";
    EXPECT_NE(rows.find("239.0.0.1:5004&#38;x"), std::string::npos);
    EXPECT_EQ(rows.find("theirs"), std::string::npos);
    EXPECT_EQ(rows.find("everyone"), std::string::npos);
    EXPECT_NE(rows.find(">File<"), std::string::npos);
    EXPECT_NE(rows.find(">rtp<"), std::string::npos) << "a type without a word shows itself";
    // Ordered by name: "<b>jazz</b>" < "gone" < "radio".
    EXPECT_LT(rows.find("moh_" + std::to_string(own)), rows.find("moh_" + std::to_string(missing)));
    EXPECT_LT(rows.find("moh_" + std::to_string(missing)), rows.find("moh_" + std::to_string(stream)));
    // Each row's controls: an edit link (a view choice) and a delete that posts.
    EXPECT_NE(rows.find("href=\"dom_audio.htm?editmoh=" + std::to_string(own) + "#moh\""), std::string::npos);
    EXPECT_EQ(count_of(rows, "name=\"deletemoh\""), 3);
    EXPECT_EQ(count_of(rows, "method=\"post\""), 3);
    EXPECT_NE(rows.find("value=\"tok\""), std::string::npos);

    const std::string read_only = text_of(hold_music_rows_html(view_of(domain, false), str("audio_lists.htm"), str("en")));
    EXPECT_EQ(count_of(read_only, "<tr "), 3);
    EXPECT_EQ(read_only.find("deletemoh"), std::string::npos);
    EXPECT_EQ(read_only.find("editmoh"), std::string::npos);

    const std::string everyone = text_of(hold_music_rows_html(view_of(0, true), str("audio_lists.htm"), str("en")));
    EXPECT_EQ(count_of(everyone, "<tr "), 1);
    EXPECT_NE(everyone.find("moh_" + std::to_string(shared)), std::string::npos);
    (void)foreign;
}

TEST_F(audio_rows, audio_files_of_the_scope_with_their_edit_data_escaped)
{
    const int domain = make_domain("a.example.test");
    ASSERT_TRUE(write_whole_file(str("RIFF...."), str("audio_upload/4.wav")));
    set_translation(str("audio_lists.htm"), str("ringback"), str("en"), str("Ring-back tone"));
    const int tone = add_row(audiofiles, {{audiofiles_col::name, "audio_upload/4.wav"}, {audiofiles_col::desc, "Tone \"A\" <1>"},
                                          {audiofiles_col::atype, "true"}, {audiofiles_col::domain, std::to_string(domain)}});
    const int other = add_row(audiofiles, {{audiofiles_col::name, "audio_upload/5.wav"}, {audiofiles_col::desc, "Else"}, {audiofiles_col::domain, "99"}});
    const std::string rows = text_of(audio_file_rows_html(view_of(domain, true), str("audio_lists.htm"), str("en")));
    EXPECT_EQ(count_of(rows, "<tr "), 1) << rows;
    EXPECT_NE(rows.find("data-desc=\"Tone &#34;A&#34; &#60;1&#62;\""), std::string::npos) << rows;
    EXPECT_NE(rows.find("data-ringback=\"true\""), std::string::npos);
    EXPECT_NE(rows.find("Ring-back tone"), std::string::npos);
    EXPECT_NE(rows.find("src=\"audio.wav?type=audio&amp;id=" + std::to_string(tone) + "\""), std::string::npos);
    EXPECT_NE(rows.find("name=\"deleteaudio\""), std::string::npos);
    EXPECT_EQ(rows.find("Else"), std::string::npos);
    EXPECT_EQ(text_of(audio_file_rows_html(view_of(domain, false), str("audio_lists.htm"), str("en"))).find("deleteaudio"),
              std::string::npos);
    (void)other;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
