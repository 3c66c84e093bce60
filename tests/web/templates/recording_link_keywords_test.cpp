// The recording and picture keywords through the real engine: which
// recordings each account type knows, that a listed greeting or an existing
// file alone is not enough, and that the links carry the session's token
// and an escaped delete page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::has;

std::string id(int row)
{
    return std::to_string(row);
}

void recording(const std::string& name) REQUIRES(ctrl_run_mutex)
{
    ASSERT_TRUE(write_whole_file(str("RIFF....WAVE"), value_of("recordings/" + name)));
}

class recording_link_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        template_test::fixture::SetUp();
        std::filesystem::create_directory("recordings");
        domain = make_domain("a.example.test");
    }
    // A group account with its type row, whose columns name its prompts.
    int group_account(const char* number, const char* type,
                      const std::vector<std::pair<const char*, std::string>>& prompts) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {number}, type);
        table& rows = find_table(str(type));
        const int row = rows.add(false);
        users.set(account, users_col::id, str(row, 1), true);
        for (const auto& [column, file] : prompts) rows.set(row, str(column), value_of("recordings/" + file), false);
        return account;
    }
    std::string rendered(int account, const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        log_in(session::user, {{"filename", "usr_files.htm?x=\"<y>"}, {"token", "T0k"}});
        if (account != 0) current_session().variables[str("id")] = str(account, 1);
        request.page_parts.clear();
        render_page(request, value_of(text), str("usr_files.htm"));
        return joined(request);
    }
    int domain = 0;
};

TEST_F(recording_link_keywords, each_account_type_knows_its_own_recordings)
{
    const int ext = make_extension(domain, {"40"});
    put_extension_value(ext, str("personal_greetings"), str("1 2"));
    put_extension_value(ext, str("picture"), value_of("http://{x-pre-http}/images/extensions" + id(ext) + ".png"));
    recording("personal" + id(ext) + "-1.wav");
    recording("personal" + id(ext) + "-3.wav");
    recording("name" + id(ext) + ".wav");
    ASSERT_TRUE(write_whole_file(str("PNG"), value_of("recordings/extensions" + id(ext) + ".png")));
    // Each row names its own files: by a name the server gave before, or
    // one with a random part; a file of the old form that no row names is
    // nobody's.
    const int attendant = group_account("50", "attendants", {{"wf2", "att-second0000000.wav"}});
    attendants.set(users.get(attendant, users_col::id).to_int(), attendants_col::wavfile,
                   value_of("recordings/att" + id(attendant) + ".wav"), false);
    recording("att-second0000000.wav");
    recording("att" + id(attendant) + ".wav");
    const int queue = group_account("60", "acds", {{"wavfile1", "acd-first00000000.wav"}});
    recording("acd-first00000000.wav");
    recording("acd0_" + id(queue) + ".wav");
    const int node = group_account("70", "ivrnodes", {{"wavfile", "ivr-node000000000.wav"}});
    recording("ivr-node000000000.wav");
    const int room = make_account(domain, {"80"}, "conferences");
    recording("att" + id(room) + ".wav");

    const struct {
        int account;
        const char* include;
        std::string written;
    } cases[] = {
        // A greeting counts only while the extension lists it.
        {ext, "{ssi wavfile personal1}", "recordings/personal" + id(ext) + "-1.wav"},
        {ext, "{ssi wavfile personal3}", ""},
        {ext, "{ssi wavlink personal3}", ""},
        {ext, "{ssi wavfile personal2}", ""},
        {ext, "{ssi wavfile name}", "recordings/name" + id(ext) + ".wav"},
        {ext, "{ssi wavfile ringback}", ""},
        {ext, "{ssi wavfile wf2}", ""},
        {ext, "{ssi picfile picture}", "recordings/extensions" + id(ext) + ".png"},
        {ext, "{ssi picfile name}", ""},
        {attendant, "{ssi wavfile wf2}", "recordings/att-second0000000.wav"},
        {attendant, "{ssi wavfile wavfile}", "recordings/att" + id(attendant) + ".wav"},
        {attendant, "{ssi wavlink name}", ""},
        {attendant, "{ssi picfile picture}", ""},
        {attendant, "{ssi piclink picture}", ""},
        {queue, "{ssi wavfile wavfile}", ""},
        {queue, "{ssi wavfile wavfile0}", ""},
        {queue, "{ssi wavfile wavfile1}", "recordings/acd-first00000000.wav"},
        {node, "{ssi wavfile wavfile}", "recordings/ivr-node000000000.wav"},
        {node, "{ssi wavfile wf1}", ""},
        {room, "{ssi wavfile wavfile}", ""},
        {0, "{ssi wavfile name}", ""},
        {9999, "{ssi wavfile name}", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.account, c.include), c.written) << c.account << " " << c.include;
}

TEST_F(recording_link_keywords, links_carry_the_token_and_an_escaped_delete_page)
{
    const int ext = make_extension(domain, {"40"});
    put_extension_value(ext, str("picture"), value_of("http://{x-pre-http}/images/extensions" + id(ext) + ".png"));
    recording("name" + id(ext) + ".wav");
    ASSERT_TRUE(write_whole_file(str("PNG"), value_of("recordings/extensions" + id(ext) + ".png")));
    const int attendant = group_account("50", "attendants", {{"wf2", "att-second0000000.wav"}});
    recording("att-second0000000.wav");
    const int group = group_account("90", "hoots", {{"wavfile", "pag-group00000000.wav"}});
    recording("pag-group00000000.wav");

    const std::string name = rendered(ext, "{ssi wavlink name}");
    EXPECT_TRUE(has(name, "<a href=\"playback.wav?file=name\" class=\"cText\" target=\"_blank\">")) << name;
    EXPECT_TRUE(has(name, "action=\"usr_files.htm?x=&#34;&#60;y&#62;\"")) << name;
    EXPECT_TRUE(has(name, "name=\"token\" value=\"T0k\"")) << name;

    const std::string player = rendered(attendant, "{ssi wavlink wf2}");
    EXPECT_TRUE(has(player, "<audio controls preload=\"none\"><source src=\"playback.wav?file=wf2\"")) << player;
    EXPECT_TRUE(has(player, "name=\"file\" value=\"wf2\"")) << player;

    const std::string picture = rendered(ext, "{ssi piclink picture}");
    EXPECT_TRUE(has(picture, "name=\"deletepic\"")) << picture;
    EXPECT_TRUE(has(picture, "name=\"token\" value=\"T0k\"")) << picture;

    const std::string hoot = rendered(group, "{ssi wavlink wavfile}");
    EXPECT_TRUE(has(hoot, "method=\"post\" action=\"usr_files.htm?x=&#34;&#60;y&#62;\"")) << hoot;
    EXPECT_TRUE(has(hoot, "name=\"file\" value=\"wavfile\"><input type=\"hidden\" name=\"token\" value=\"T0k\">"))
        << hoot;
    for (const std::string& text : {name, player, picture, hoot}) EXPECT_FALSE(has(text, "<y>")) << text;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
