// The dictionary service's side that needs no network: the request bodies,
// the answers of a fetch (texts that replace the dictionary, failed and
// empty ones that change nothing, in memory or on disk), the exchange left
// off without an HTTPS address, and a reported text that is stored when no
// service is there.
#include "web/server/dictionary_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clients/http_client.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Not in the order a save writes, so that any save shows in the file.
const std::string stored_file = "\t\tde\ten\r\npages\tkeep\tBehalten\tKeep\r\n";

class dictionary_sync : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories("html");
        write_text("html/translation.txt", stored_file);
        mutex_guard control(ctrl_run_mutex);
        load_dictionary();
    }
    void TearDown() override
    {
        clear_translations();
        for (setting which : {setting::dictionary_url, setting::languages_web})
            set_registry_value(which, str(definition_of(which).default_value));
    }

    static void answer(int status, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        dictionary_sync_done(str(), str("https://127.0.0.1:1/dictionary"), str(), status, str(body.c_str()),
                             http_headers());
    }
    static bool unchanged()
    {
        return read_text("html/translation.txt") == stored_file &&
               translate_or_empty(str("pages"), str("keep"), str("de")) == str("Behalten") &&
               translate_or_empty(str("pages"), str("keep"), str("en")) == str("Keep");
    }

    working_folder folder;
};

TEST_F(dictionary_sync, the_request_bodies_are_the_service_s_json)
{
    EXPECT_EQ(dictionary_fetch_body(str("inst\"1")), str("{\"action\":\"get-latest\",\"code\":\"inst\\\"1\"}"));
    EXPECT_EQ(translation_report_body(str("pages"), str("title"), str("de"), str("Zeile 1\nZeile \\2"), str("inst")),
              str("{\"action\":\"add-translation\",\r\n\"file\":\"pages\",\r\n\"entry\":\"title\",\r\n"
                  "\"lang\":\"de\",\r\n\"user\":\"inst\",\r\n\"content\":\"Zeile 1\\nZeile \\\\2\"}"));
}

TEST_F(dictionary_sync, an_answer_with_texts_replaces_the_dictionary_and_saves_it)
{
    mutex_guard control(ctrl_run_mutex);
    answer(200, R"([{"file":"pages","entry":"title","lang":"fr","content":"Titre"},
                    {"file":"","entry":"save","lang":"de","content":"Speichern"}])");
    EXPECT_EQ(translate_or_empty(str("pages"), str("keep"), str("de")), str());
    EXPECT_EQ(translate_or_empty(str("pages"), str("title"), str("fr")), str("Titre"));
    EXPECT_EQ(translate_or_empty(str(), str("save"), str("de")), str("Speichern"));
    EXPECT_EQ(read_text("html/translation.txt"), "\t\ten\tde\tfr\r\n\tsave\t\tSpeichern\t\r\npages\ttitle\t\t\tTitre\r\n");

    // Members that are missing or no strings are empty texts; elements that
    // are no objects are passed over; a text without language is kept in
    // memory but has no column in the file.
    answer(299, R"([7, {"file":"p","entry":"e","lang":"de","content":"x"}, "text",
                    {"file":"p","entry":"n","content":"no language"},
                    {"file":"p","entry":"k","lang":"de","content":5}])");
    EXPECT_EQ(translate_or_empty(str("p"), str("n"), str()), str());
    EXPECT_EQ(translate_or_empty(str("p"), str("e"), str("de")), str("x"));
    bool existed = false;
    EXPECT_EQ(dictionary_entry(existed, str("p"), str("n"), str(), true), str("no language"));
    EXPECT_EQ(read_text("html/translation.txt"), "\t\ten\tde\r\np\te\t\tx\r\n\tk\t\t\r\n\tn\t\t\r\n");

    // A language the file's header could not carry is passed over with its
    // text; the file stays readable and reads back as it was saved.
    answer(200, R"([{"file":"p","entry":"a","lang":"de\tx","content":"tab"},
                    {"file":"p","entry":"b","lang":"en\r\nfr","content":"line"},
                    {"file":"p","entry":"c","lang":"pt-BR","content":"ok"}])");
    const std::string saved = read_text("html/translation.txt");
    EXPECT_EQ(saved, "\t\ten\tpt-BR\r\np\tc\t\tok\r\n");
    load_dictionary();
    EXPECT_EQ(translate_or_empty(str("p"), str("c"), str("pt-BR")), str("ok"));
    EXPECT_TRUE(save_dictionary());
    EXPECT_EQ(read_text("html/translation.txt"), saved);
}

TEST_F(dictionary_sync, a_failed_or_empty_answer_changes_nothing)
{
    system_log_capture log{{log_category::WEBSERVER}};
    const std::string texts = R"([{"file":"pages","entry":"keep","lang":"de","content":"Neu"}])";
    const struct {
        int status;
        std::string body;
    } cases[] = {
        // The HTTP client's own failures, and the service's.
        {408, ""}, {404, ""}, {500, ""}, {503, ""}, {500, texts}, {302, texts}, {199, texts},
        // Answers without any text.
        {200, ""}, {200, "[]"}, {200, "[1, \"two\", [3]]"}, {200, texts.substr(1, texts.size() - 2)},
        {200, "not json"}, {204, "null"},
        {200, R"([{"file":"pages","entry":"keep","lang":"\"de\"","content":"Neu"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        {
            mutex_guard control(ctrl_run_mutex);
            answer(c.status, c.body);
        }
        EXPECT_TRUE(unchanged()) << read_text("html/translation.txt");
    }
    EXPECT_EQ(log.level_in(log_category::WEBSERVER,
                           "Dictionary: the service's answer (status 408) holds no texts, the dictionary is kept"),
              4);
}

TEST_F(dictionary_sync, without_an_https_address_nothing_is_sent_and_texts_are_still_stored)
{
    system_log_capture log{{log_category::WEBSERVER}};
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(web_client_entries(), 0);
    const struct {
        const char* url;
        bool logged;
    } cases[] = {
        {"", false},
        {"http://dictionary.example/dictionary", true},
        {"HTTPS://dictionary.example/dictionary", true},
        {"https:///dictionary", true},
        {"ftp://dictionary.example/dictionary", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        log.clear();
        set_registry_value(setting::dictionary_url, str(c.url));
        request_latest_dictionary();
        EXPECT_TRUE(submit_translation(str("pages"), str("new"), str("de"), str(c.url), true));
        EXPECT_EQ(web_client_entries(), 0);
        EXPECT_EQ(log.level_in(log_category::WEBSERVER,
                               std::string("Dictionary: the service address ") + c.url +
                                   " is not an HTTPS URL, nothing is exchanged") >= 0,
                  c.logged);
        // Stored and saved all the same.
        EXPECT_EQ(translate_or_empty(str("pages"), str("new"), str("de")), str(c.url));
        EXPECT_NE(read_text("html/translation.txt").find("\tnew\t\t" + std::string(c.url) + "\r\n"),
                  std::string::npos);
    }
    // Without the upload a text is stored and not saved.
    const std::string before = read_text("html/translation.txt");
    EXPECT_TRUE(submit_translation(str("pages"), str("quiet"), str("en"), str("Quiet"), false));
    EXPECT_EQ(translate_or_empty(str("pages"), str("quiet"), str("en")), str("Quiet"));
    EXPECT_EQ(read_text("html/translation.txt"), before);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
