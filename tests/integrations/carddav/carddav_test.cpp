// The CardDAV client step by step under a clock the test moves: the OAuth2
// client values and their secret at rest, the code and refresh exchanges
// (form values percent-encoded, the refresh 10 seconds before expiry), the
// requests of the address book, and the reader of multistatus answers with
// their vCards, removals and sync tokens.
#include "integrations/carddav/carddav_sync.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "tests/integrations/carddav/carddav_accounts.h"
#include "tests/support/log_capture.h"
#include "tests/support/web_request_recorder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<taken_web_request>& offered = taken_web_requests();

constexpr int64_t second = 1000000000;

class carddav_client : public carddav_accounts {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        carddav_accounts::SetUp();
        offered.clear();
        carddav_web_sender = take_web_request;
        fake_now_ns = 1000 * second;
        rtimestamp_source = fake_clock;
        write_oauth("https://oauth.example.test");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        carddav_objects.clear();
        carddav_web_sender = send_web_request;
        rtimestamp_source = monotonic_clock;
        carddav_accounts::TearDown();
    }
    size_t answer(int status, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        return answer_last_web_request(status, body);
    }
    // Moves the clock on and runs what came due; the requests that followed.
    size_t advance(int64_t seconds) REQUIRES(ctrl_run_mutex)
    {
        const size_t before = offered.size();
        fake_now_ns += seconds * second;
        run_due_timers();
        return offered.size() - before;
    }
    std::string all_log() const
    {
        std::string lines;
        for (const auto& entry : log.entries()) lines += text_of(entry.text) + "\n";
        return lines;
    }

    system_log_capture log{{log_category::WEBCLIENT}};
};

std::string book(const std::string& name)
{
    return "/carddav/v1/principals/anna@example.test/lists/default/" + name;
}

std::string response(const std::string& href, const std::string& props, const std::string& status = "HTTP/1.1 200 OK")
{
    return "<d:response>\n<d:href>" + href + "</d:href>\n<d:propstat>\n<d:prop>\n" + props + "</d:prop>\n<d:status>" +
           status + "</d:status>\n</d:propstat>\n</d:response>\n";
}

std::string card(const std::string& href, const std::string& etag, const std::string& vcard)
{
    return response(href, "<d:getetag>" + etag + "</d:getetag>\n<card:address-data>\n" + vcard +
                              "\n</card:address-data>\n");
}

std::string multistatus(const std::string& responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">\n" + responses + "</d:multistatus>\n";
}

}  // namespace

TEST_F(carddav_client, without_the_installations_client_values_nothing_is_sent)
{
    std::filesystem::remove(carddav_oauth_file);
    ASSERT_TRUE(carddav_user_setting(domain, anna, str("carddav_authcode"), str("code")));
    EXPECT_TRUE(offered.empty());
    EXPECT_TRUE(log.has("Carddav: The OAuth2 client of the installation is not configured"));
    EXPECT_FALSE(carddav_user_setting(domain, anna, str("carddav_email"), str("x")));
}

TEST_F(carddav_client, the_code_goes_out_encoded_and_the_secret_is_stored_encrypted)
{
    ASSERT_TRUE(carddav_user_setting(domain, anna, str("carddav_authcode"), str("4/a b&grant_type=x")));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].address, "oauth.example.test:443");
    EXPECT_EQ(offered[0].path, "/o/oauth2/token");
    EXPECT_EQ(offered[0].headers, "Content-type: application/x-www-form-urlencoded\r\n");
    EXPECT_EQ(offered[0].body_text(),
              "grant_type=authorization_code&client_id=1234567890123-abc.apps.example.test&client_secret="
              "S3cr%26t%2bValue&scope=https%3a%2f%2foauth.example.test%2fauth%2fcarddav&code=4%2fa+b%26grant_type%3dx"
              "&redirect_uri=urn%3aietf%3awg%3aoauth%3a2.0%3aoob");
    const std::string file = read_text(carddav_oauth_file);
    EXPECT_EQ(file.find("S3cr"), std::string::npos) << file;
    EXPECT_NE(file.find("<client_secret encrypted=\"true\">"), std::string::npos) << file;
    EXPECT_EQ(file_mode(carddav_oauth_file), 0600);
    EXPECT_EQ(text_of(read_carddav_oauth().client_secret), "S3cr&t+Value");
    EXPECT_EQ(all_log().find("S3cr"), std::string::npos);

    // A refused code leaves the object without tokens or timers.
    EXPECT_EQ(answer(400, "{\"error\":\"invalid_grant\"}"), 0u);
    EXPECT_TRUE(log.has("Carddav: Failed to get token. Error code = 400"));
    EXPECT_FALSE(object()->refresh_timer.pending());
    EXPECT_FALSE(object()->initial_sync_timer.pending());
}

TEST_F(carddav_client, the_refresh_comes_ten_seconds_before_expiry)
{
    struct lifetime {
        const char* member;
        int64_t refresh_after;
    };
    const lifetime lifetimes[] = {{"\"expires_in\":3600,", 3590}, {"\"expires_in\":11,", 1}, {"\"expires_in\":10,", 60},
                                  {"\"expires_in\":0,", 60},      {"\"expires_in\":-5,", 60}, {"", 60}};
    for (const lifetime& l : lifetimes) {
        carddav_objects.clear();
        offered.clear();
        carddav_user_setting(domain, anna, str("carddav_authcode"), str("c"));
        answer(200, std::string("{") + l.member + "\"access_token\":\"at\",\"refresh_token\":\"rt\",\"token_type\":"
                                                   "\"Bearer\"}");
        EXPECT_EQ(text_of(object()->access_token), "at");
        if (l.refresh_after > 5) {
            // The initial listing comes first, five seconds on.
            EXPECT_EQ(advance(5), 1u) << l.member;
            EXPECT_EQ(offered.back().method, "PROPFIND");
            EXPECT_EQ(advance(l.refresh_after - 6), 0u) << l.member;
        } else {
            EXPECT_EQ(advance(l.refresh_after - 1), 0u) << l.member;
        }
        EXPECT_EQ(advance(1), 1u) << l.member;
        EXPECT_EQ(offered.back().body_text(), "client_id=1234567890123-abc.apps.example.test&client_secret=S3cr%26t%2bValue&"
                                       "refresh_token=rt&grant_type=refresh_token")
            << l.member;
    }
    // A refresh answer's own refresh token does not replace the stored one,
    // and the chain goes on.
    EXPECT_EQ(answer(200, "{\"access_token\":\"at2\",\"refresh_token\":\"other\",\"expires_in\":100}"), 0u);
    EXPECT_EQ(text_of(object()->access_token), "at2");
    EXPECT_EQ(text_of(object()->refresh_token), "rt");
    EXPECT_EQ(advance(90), 1u);
    // A failed refresh ends the chain, the token stays.
    EXPECT_EQ(answer(401, ""), 0u);
    EXPECT_EQ(text_of(object()->access_token), "at2");
    EXPECT_FALSE(object()->refresh_timer.pending());

    // Without a refresh token the timer sends nothing.
    carddav_objects.clear();
    offered.clear();
    carddav_user_setting(domain, anna, str("carddav_authcode"), str("c"));
    answer(200, "{\"access_token\":\"at\",\"expires_in\":20}");
    advance(5);
    offered.clear();
    EXPECT_EQ(advance(60), 0u);
}

TEST_F(carddav_client, listing_multiget_sync_token_and_sync_collection_keep_the_synced_contacts)
{
    carddav_user_setting(domain, anna, str("carddav_authcode"), str("c"));
    answer(200, "{\"access_token\":\"at\",\"refresh_token\":\"rt\",\"expires_in\":3600}");
    ASSERT_EQ(advance(5), 1u);
    EXPECT_EQ(offered.back().address, "oauth.example.test:443");
    EXPECT_EQ(offered.back().path, "/carddav/v1/principals/anna@example.test/lists/default");
    EXPECT_EQ(offered.back().headers,
              "Content-type: application/xml; charset=utf-8\r\nDepth: 1\r\nAuthorization: Bearer at\r\n");

    ASSERT_EQ(answer(207, multistatus(response(book(""), "<d:displayname>Book</d:displayname>\n<cs:getctag>ct"
                                                         "</cs:getctag>\n") +
                                      response(book("a.vcf"), "<d:getetag>\"1\"</d:getetag>\n") +
                                      response(book("b.vcf"), "<d:getetag>\"1\"</d:getetag>\n") +
                                      response(book("c.vcf"), "<d:getetag>\"1\"</d:getetag>\n"))),
              1u);
    EXPECT_EQ(text_of(object()->displayname), "Book");
    EXPECT_EQ(text_of(object()->ctag), "ct");
    EXPECT_TRUE(object()->sync_timer.pending());
    EXPECT_EQ(offered.back().method, "REPORT");
    EXPECT_NE(offered.back().body_text().find("<d:href>" + book("a.vcf") + "</d:href>\r\n<d:href>" + book("b.vcf")),
              std::string::npos);

    // b and c carry the same names: one row for both.
    ASSERT_EQ(answer(207, multistatus(
                              card(book("a.vcf"), "\"1\"",
                                   "BEGIN:VCARD\nVERSION:3.0\nN:Lee;Ann &amp; Bo;;;\nTEL;TYPE=WORK:2125550100\n"
                                   "TEL;TYPE=CELL,VOICE:3125550111\ntel;type=home:2125550155\nTEL;TYPE=HOME:9\n"
                                   "END:VCARD") +
                              card(book("b.vcf"), "\"1\"", "BEGIN:VCARD\nVERSION:3.0\nN:Diaz;Carla;;;\nEND:VCARD") +
                              card(book("c.vcf"), "\"1\"", "BEGIN:VCARD\nVERSION:3.0\nN:Diaz;Carla;;;\nEND:VCARD"))),
              1u);
    EXPECT_EQ(synced_contacts.select(synced_contacts_col::user, str(anna, 1)).size(), 2u);
    const int ann = synced_contacts.find(synced_contacts_col::first, str("Ann & Bo"), synced_contacts_col::name, str("Lee"));
    ASSERT_NE(ann, 0);
    EXPECT_EQ(text_of(synced_contacts.get(ann, synced_contacts_col::display_number)), "2125550100");
    EXPECT_EQ(text_of(synced_contacts.get(ann, synced_contacts_col::mobile)), "");
    EXPECT_NE(text_of(synced_contacts.get(ann, synced_contacts_col::number2)), "");
    // The sync token is asked for next.
    EXPECT_NE(offered.back().body_text().find("<d:sync-token />"), std::string::npos);
    EXPECT_EQ(answer(207, multistatus(response(book(""), "<d:sync-token>tok-1</d:sync-token>\n"))), 0u);
    EXPECT_EQ(text_of(object()->sync_token), "tok-1");

    // The periodic sync: a changed card is fetched, an unchanged one not, a
    // removed one goes, but its names stay while c holds them.
    ASSERT_EQ(advance(900), 1u);
    EXPECT_NE(offered.back().body_text().find("<d:sync-token>tok-1</d:sync-token>"), std::string::npos);
    ASSERT_EQ(answer(207, multistatus(response(book("a.vcf"), "<d:getetag>\"2\"</d:getetag>\n") +
                                      response(book("c.vcf"), "<d:getetag>\"1\"</d:getetag>\n") +
                                      response(book("b.vcf"), "", "HTTP/1.1 404 Not Found") +
                                      "<d:sync-token>tok-2</d:sync-token>\n")),
              1u);
    EXPECT_EQ(text_of(object()->sync_token), "tok-2");
    EXPECT_NE(offered.back().body_text().find(book("a.vcf")), std::string::npos);
    EXPECT_EQ(offered.back().body_text().find(book("c.vcf")), std::string::npos);
    EXPECT_NE(synced_contacts.find(synced_contacts_col::first, str("Carla")), 0);
    // Once c goes too, the row goes.
    carddav_user_setting(domain, anna, str("carddav_authcode"), str());
    answer(207, multistatus(response(book("c.vcf"), "", "HTTP/1.1 404 Not Found")));
    EXPECT_EQ(synced_contacts.find(synced_contacts_col::first, str("Carla")), 0);
    EXPECT_EQ(object()->contacts.size(), 1u);

    // Logout forgets the object and its timers; a late answer only logs.
    const taken_web_request last = offered.back();
    carddav_user_setting(domain, anna, str("carddav_logout"), str("later"));
    EXPECT_NE(object(), nullptr);
    carddav_user_setting(domain, anna, str("carddav_logout"), str("logout"));
    EXPECT_EQ(object(), nullptr);
    last.callback(last.context, str(), str(), 207, str(), {});
    EXPECT_TRUE(log.has("Carddav: new sync token response: No carddav object found."));
    EXPECT_NE(synced_contacts.find(synced_contacts_col::first, str("Ann & Bo")), 0);
}

TEST(vcard, properties_are_found_by_name_and_parameters)
{
    const str card("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nNOTE:long\r\n  text\r\nTEL;TYPE=WORK: 212 \r\n"
                   "tel;type=work:999\r\nEND:VCARD");
    struct lookup {
        const char* name;
        const char* value;
    };
    for (const lookup& l : {lookup{"VERSION", "3.0"}, lookup{"n", "Lee;Ann;;;"}, lookup{"NOTE", "long text"},
                            lookup{"TEL;TYPE=WORK", "212"}, lookup{"TEL", ""}, lookup{"TEL;TYPE=CELL", ""}})
        EXPECT_EQ(text_of(vcard_value(card, str(l.name))), l.value) << l.name;
}

}  // namespace VANTREL_TEST_FILE_ID
