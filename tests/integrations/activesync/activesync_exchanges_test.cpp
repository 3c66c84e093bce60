// The ActiveSync chain step by step: the requests each start and each answer
// lead to (taken at the HTTP client's door), the retries and their limits,
// credentials kept off plain http, the periodic start, and what contacts and
// meetings of the answers become. Answers are made with xml2wbxml.
#include "integrations/activesync/activesync_exchanges.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table.h"
#include "integrations/activesync/activesync.h"
#include "integrations/activesync/activesync_import.h"
#include "integrations/activesync/wbxml.h"
#include "tests/integrations/activesync/wbxml_tools.h"
#include "tests/integrations/activesync/activesync_accounts.h"
#include "tests/support/log_capture.h"
#include "tests/support/web_request_recorder.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<taken_web_request>& offered = taken_web_requests();

const char* const folder_sync_path =
    "/Microsoft-Server-ActiveSync?Cmd=FolderSync&User=anyuser&DeviceId=v140Device&DeviceType=SmartPhone";
const char* const sync_path =
    "/Microsoft-Server-ActiveSync?Cmd=Sync&User=anyuser&DeviceId=v140Device&DeviceType=SmartPhone";

class activesync_chain : public activesync_accounts {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        activesync_accounts::SetUp();
        offered.clear();
        activesync_web_sender = take_web_request;
        // A second extension with Carl's address.
        dora = make_extension(domain, {"42"});
        set_field(dora, extensions_col::email_address, "carl@example.test");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        activesync_web_sender = send_web_request;
        activesync_accounts::TearDown();
    }

    str key() const { return str::sprintf("%d:%d", str::make_arg(domain), str::make_arg(anna)); }
    void start(const char* address, const char* timer = "0", bool calendar = false, bool certificate = true,
               const char* user = "anna@example.test") REQUIRES(ctrl_run_mutex)
    {
        activesync_start_for_key(key(), str(domain, 1), str(anna, 1), str(user), str("secret"), str(address),
                                 certificate, calendar, str("800"), str(timer));
    }
    // Answers the last request offered and returns how many came after it.
    size_t answer(int status, const std::string& body, const http_headers& headers = {}) REQUIRES(ctrl_run_mutex)
    {
        return answer_last_web_request(status, body, headers);
    }
    size_t answer_wbxml(const std::string& xml) REQUIRES(ctrl_run_mutex)
    {
        return answer(200, text_of(xml2wbxml(std::string(doctype) + xml)));
    }
    // What the last Sync asked for, as XML.
    std::string last_body_xml() const { return text_of(wbxml_to_xml(offered.back().body)); }

    working_folder work;
    system_log_capture log{{log_category::WEBCLIENT}};
    int dora = 0;
};

std::string folder_list(const std::vector<std::pair<std::string, std::string>>& folders)
{
    std::string xml = "<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>1</SyncKey><Changes><Count>" +
                      std::to_string(folders.size()) + "</Count>";
    for (const auto& [id, type] : folders)
        xml += "<Add><ServerId>" + id + "</ServerId><ParentId>0</ParentId><DisplayName>F" + id +
               "</DisplayName><Type>" + type + "</Type></Add>";
    return xml + "</Changes></FolderSync>";
}

std::string sync_answer(const std::string& key, const std::string& collection, bool more, const std::string& commands,
                        const std::string& status = "1")
{
    return "<Sync xmlns=\"AirSync:\" xmlns:contacts=\"Contacts:\" xmlns:calendar=\"Calendar:\"><Collections>"
           "<Collection><SyncKey>" + key + "</SyncKey><CollectionId>" + collection + "</CollectionId><Status>" +
           status + "</Status>" + (more ? "<MoreAvailable/>" : "") +
           (commands.empty() ? "" : "<Commands>" + commands + "</Commands>") + "</Collection></Collections></Sync>";
}

std::string contact(const std::string& id, const std::string& fields)
{
    return "<Add><ServerId>" + id + "</ServerId><ApplicationData>" + fields + "</ApplicationData></Add>";
}

std::string meeting(const std::string& subject, const std::string& location, const std::string& organizer,
                    const std::string& start = "20301201T100000Z", const std::string& end = "20301201T110000Z")
{
    return "<Add><ServerId>6:1</ServerId><ApplicationData><calendar:StartTime>" + start +
           "</calendar:StartTime><calendar:EndTime>" + end + "</calendar:EndTime><calendar:Subject>" + subject +
           "</calendar:Subject><calendar:Location>" + location + "</calendar:Location><calendar:Organizer_Email>" +
           organizer + "</calendar:Organizer_Email><calendar:Attendees><calendar:Attendee><calendar:Attendee_Email>"
           "carl@example.test</calendar:Attendee_Email></calendar:Attendee><calendar:Attendee>"
           "<calendar:Attendee_Email>nobody@example.test</calendar:Attendee_Email></calendar:Attendee>"
           "</calendar:Attendees></ApplicationData></Add>";
}

}  // namespace

TEST_F(activesync_chain, a_start_goes_to_the_server_or_to_discovery)
{
    start("https://mail.example.test");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].scheme, "https");
    EXPECT_EQ(offered[0].address, "mail.example.test:443");
    EXPECT_EQ(offered[0].path, folder_sync_path);
    EXPECT_EQ(offered[0].method, "POST");
    EXPECT_EQ(offered[0].headers, "Authorization: Basic YW5uYUBleGFtcGxlLnRlc3Q6c2VjcmV0"
                                  "\r\nMS-ASProtocolVersion: 14.0\r\nContent-Type: application/vnd.ms-sync.wbxml\r\n");
    EXPECT_EQ(text_of(offered[0].body), text_of(wbxml_folder_sync_body()));
    EXPECT_TRUE(log.has("Activesync: Start syncing."));

    // A new object for another account: discovery, a GET without credentials.
    offered.clear();
    activesync_objects.clear();
    start("", "0", false, false, "anna@mail.example.test");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].scheme, "http:nocert");
    EXPECT_EQ(offered[0].address, "autodiscover.mail.example.test:80");
    EXPECT_EQ(offered[0].path, "/autodiscover/autodiscover.xml");
    EXPECT_EQ(offered[0].method, "GET");
    EXPECT_EQ(offered[0].headers, "");
    EXPECT_TRUE(log.has("Activesync: Start discovery."));
}

TEST_F(activesync_chain, a_second_start_within_a_minute_only_stores_the_settings)
{
    start("https://mail.example.test", "5");
    ASSERT_EQ(offered.size(), 1u);
    activesync_objects[key()].tries = 3;
    start("https://other.example.test", "7", true);
    EXPECT_EQ(offered.size(), 1u);
    const activesync stored = activesync_objects.get(key());
    EXPECT_EQ(text_of(stored.address), "https://mail.example.test");
    EXPECT_EQ(stored.delay, 420u);
    EXPECT_EQ(stored.tries, 0u);
    EXPECT_TRUE(stored.calendar);
}

TEST_F(activesync_chain, the_keep_alive_starts_folder_sync_when_the_delay_has_passed)
{
    struct timing {
        const char* timer;
        int runs_before;  // quarter-minute runs without a request
    };
    for (const timing& t : {timing{"5", 19}, timing{"0", 200}}) {
        offered.clear();
        activesync_objects.clear();
        start("https://mail.example.test", t.timer);
        offered.clear();
        for (int run = 0; run < t.runs_before; run++) activesync_timer_sync(15);
        EXPECT_TRUE(offered.empty()) << t.timer;
        EXPECT_EQ(activesync_objects.get(key()).ticker, 15u * t.runs_before) << t.timer;
        if (std::string(t.timer) == "0") continue;
        activesync_timer_sync(15);
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0].path, folder_sync_path);
        EXPECT_EQ(activesync_objects.get(key()).ticker, 0u);
    }
    // A key no saved settings made is skipped.
    activesync_objects.get(str("9:9"));
    offered.clear();
    activesync_timer_sync(15);
    EXPECT_EQ(activesync_objects.get(str("9:9")).ticker, 60u);
}

TEST_F(activesync_chain, discovery_posts_once_over_https_and_follows_the_server_it_names)
{
    start("", "0", false, true, "a&b@example.test");
    ASSERT_EQ(answer(401, ""), 1u);
    const taken_web_request& post = offered.back();
    EXPECT_EQ(post.scheme, "https");
    EXPECT_EQ(post.address, "autodiscover.example.test:443");
    EXPECT_EQ(post.method, "POST");
    EXPECT_NE(post.headers.find("Authorization: Basic "), std::string::npos);
    EXPECT_NE(post.headers.find("Content-Type: text/xml\r\n"), std::string::npos);
    EXPECT_NE(text_of(post.body).find("<EMailAddress>a&amp;b@example.test</EMailAddress>"), std::string::npos);
    EXPECT_TRUE(log.has("Activesync: Error code = 401"));

    ASSERT_EQ(answer(200, "<?xml version=\"1.0\"?><Autodiscover><Response><User/><Action><Settings><Server>"
                          "<Type>MobileSync</Type><Url>https://mx.example.test:8443/Microsoft-Server-ActiveSync</Url>"
                          "</Server></Settings></Action></Response></Autodiscover>"),
              1u);
    EXPECT_EQ(offered.back().address, "mx.example.test:8443");
    EXPECT_EQ(offered.back().path, folder_sync_path);

    // A second refusal ends discovery.
    offered.clear();
    activesync_objects.clear();
    start("");
    answer(401, "");
    EXPECT_EQ(answer(403, ""), 0u);
    EXPECT_TRUE(log.has("Activesync: Discovery failed."));
}

TEST_F(activesync_chain, redirections_are_followed_but_credentials_never_go_to_plain_http)
{
    start("");
    const http_headers to_other = {{str("location"), str("https://other.example.test/autodiscover/x.xml")}};
    ASSERT_EQ(answer(302, "", to_other), 1u);
    EXPECT_EQ(offered.back().address, "other.example.test:443");
    EXPECT_EQ(offered.back().path, "/");
    ASSERT_EQ(answer(301, "", {{str("Location"), str("https://third.example.test/")}}), 1u);
    // The third redirection in a row goes on to FolderSync.
    ASSERT_EQ(answer(302, "", {{str("Location"), str("https://last.example.test:444/a")}}), 1u);
    EXPECT_EQ(offered.back().address, "last.example.test:444");
    EXPECT_EQ(offered.back().path, folder_sync_path);

    // A redirection to http:// and a suggested http:// location end the chain.
    offered.clear();
    activesync_objects.clear();
    start("");
    EXPECT_EQ(answer(302, "", {{str("Location"), str("http://evil.example.test/")}}), 0u);
    EXPECT_TRUE(log.has("Activesync: Credentials are sent over https only, not to http://evil.example.test"));
    offered.clear();
    activesync_objects.clear();
    start("https://mail.example.test");
    EXPECT_EQ(answer(451, "", {{str("X-MS-Location"), str("http://evil.example.test/Microsoft-Server-ActiveSync")}}),
              0u);
    // A configured plain http server gets nothing either.
    offered.clear();
    activesync_objects.clear();
    start("http://mail.example.test");
    EXPECT_TRUE(offered.empty());
}

TEST_F(activesync_chain, folder_sync_refused_tries_the_older_version_and_gives_up_at_the_fifth)
{
    start("https://mail.example.test");
    ASSERT_EQ(answer(400, ""), 1u);
    EXPECT_NE(offered.back().headers.find("MS-ASProtocolVersion: 12.1\r\n"), std::string::npos);
    for (int i = 0; i < 3; i++) ASSERT_EQ(answer(400, ""), 1u) << i;
    EXPECT_EQ(answer(400, ""), 0u);
    EXPECT_TRUE(log.has("Activesync: Syncing failed 1. Error code = 400. Other version failed."));
    // The refusals count on: until the settings are saved, the next refusal
    // ends at once.
    activesync_objects[key()].ticker = 300;
    activesync_objects[key()].delay = 300;
    activesync_timer_sync(15);
    EXPECT_EQ(answer(400, ""), 0u);
    EXPECT_EQ(answer(500, ""), 0u);
    EXPECT_TRUE(log.has("Activesync: Syncing failed 1. Error code = 500"));
}

TEST_F(activesync_chain, contacts_then_calendar_are_read_batch_by_batch)
{
    start("https://mail.example.test", "0", true);
    ASSERT_EQ(answer_wbxml(folder_list({{"2", "2"}, {"5", "9"}, {"6", "8"}})), 1u);
    EXPECT_EQ(offered.back().path, sync_path);
    EXPECT_EQ(last_body_xml(), "<Sync><Collections><Collection><SyncKey>0</SyncKey><CollectionId>5</CollectionId>"
                               "</Collection></Collections></Sync>");
    ASSERT_EQ(answer_wbxml(sync_answer("k1", "5", false, "")), 1u);
    EXPECT_NE(last_body_xml().find("<SyncKey>k1</SyncKey><CollectionId>5</CollectionId>"), std::string::npos);

    ASSERT_EQ(answer_wbxml(sync_answer(
                  "k2", "5", true,
                  contact("5:1", "<contacts:FirstName>Ann &amp; Bob</contacts:FirstName><contacts:CompanyName/>"
                                 "<contacts:LastName>O&lt;Neil</contacts:LastName><contacts:BusinessPhoneNumber>"
                                 "2125550100</contacts:BusinessPhoneNumber>") +
                      contact("5:2", "<contacts:MobilePhoneNumber>3125550111</contacts:MobilePhoneNumber>") +
                      contact("5:3", "<contacts:LastName>Solo</contacts:LastName>"))),
              1u);
    EXPECT_NE(last_body_xml().find("<SyncKey>k2</SyncKey>"), std::string::npos);
    // The last batch: the first contact changed, a deletion changes nothing.
    ASSERT_EQ(answer_wbxml(sync_answer(
                  "k3", "5", false,
                  "<Change><ServerId>5:1</ServerId><ApplicationData><contacts:FirstName>Ann &amp; Bob"
                  "</contacts:FirstName><contacts:LastName>O&lt;Neil</contacts:LastName>"
                  "<contacts:MobilePhoneNumber>3125550199</contacts:MobilePhoneNumber></ApplicationData></Change>"
                  "<Delete><ServerId>5:3</ServerId></Delete>")),
              1u);
    EXPECT_TRUE(log.has("Activesync: Syncing contacts complete."));
    EXPECT_EQ(offered.back().path, folder_sync_path);

    const std::set<int> rows = synced_contacts.select(synced_contacts_col::user, str(anna, 1));
    ASSERT_EQ(rows.size(), 2u);
    const int ann = synced_contacts.find(synced_contacts_col::first, str("Ann & Bob"));
    ASSERT_NE(ann, 0);
    EXPECT_EQ(text_of(synced_contacts.get(ann, synced_contacts_col::name)), "O<Neil");
    EXPECT_EQ(text_of(synced_contacts.get(ann, synced_contacts_col::number)), "");
    EXPECT_NE(text_of(synced_contacts.get(ann, synced_contacts_col::mobile)), "");
    EXPECT_NE(synced_contacts.find(synced_contacts_col::name, str("Solo")), 0);

    // The calendar folder now.
    ASSERT_EQ(answer_wbxml(folder_list({{"5", "9"}, {"6", "8"}})), 1u);
    EXPECT_NE(last_body_xml().find("<CollectionId>6</CollectionId>"), std::string::npos);
    ASSERT_EQ(answer_wbxml(sync_answer("c1", "6", false, "")), 1u);
    EXPECT_EQ(answer_wbxml(sync_answer("c2", "6", true, meeting("Review", "PBX AUTOCALL", "anna@example.test"))), 0u);
    EXPECT_TRUE(log.has("Activesync: Syncing calendar complete."));
    ASSERT_EQ(schedules.select().size(), 1u);
}

TEST_F(activesync_chain, undecodable_answers_and_bad_status_end_the_chain)
{
    start("https://mail.example.test");
    EXPECT_EQ(answer(200, "\x03\x01\x6a"), 0u);
    EXPECT_TRUE(log.has("Activesync Error: Failure in response level 1."));
    offered.clear();
    activesync_objects.clear();
    start("https://mail.example.test");
    EXPECT_EQ(answer_wbxml("<FolderSync xmlns=\"FolderHierarchy:\"><Status>9</Status></FolderSync>"), 0u);
    EXPECT_TRUE(log.has("Activesync Status Error: Failure 1. Status = 9"));
    offered.clear();
    activesync_objects.clear();
    start("https://mail.example.test");
    answer_wbxml(folder_list({{"5", "9"}}));
    EXPECT_EQ(answer_wbxml(sync_answer("k", "5", false, "", "3")), 0u);
    EXPECT_TRUE(log.has("Activesync Status Error: Failure 2. Status = 3"));
    // An answer for an object nobody saved is only logged.
    const taken_web_request last = offered.back();
    activesync_objects.clear();
    last.callback(last.context, str(), str(), 200, str(), {});
    EXPECT_TRUE(log.has("Activesync: Could not find valid response object for corresponding request."));
}

TEST_F(activesync_chain, meetings_become_one_booking_and_a_cancellation_removes_it)
{
    set_field(anna, extensions_col::tz, "Plus1");
    activesync object;
    object.domain = str(domain, 1);
    object.account = str(anna, 1);
    object.room = str("800");
    const auto import = [&](const std::string& commands) REQUIRES(ctrl_run_mutex) {
        const xml_tree root(wbxml_to_xml(xml2wbxml(std::string(doctype) + sync_answer("c", "6", false, commands))),
                            false);
        str collections;
        root.get_child_body(str("Collections"), collections);
        xml_tree collection(false);
        ASSERT_TRUE(xml_next_child(collections, collection));
        bool more = false;
        activesync_import_calendar(object, activesync_commands_of(collection.get_body(), more));
    };
    struct ignored_meeting {
        const char* why;
        std::string commands;
    };
    const ignored_meeting ignored[] = {
        {"lower-case pbx", meeting("A", "pbx AUTOCALL", "anna@example.test")},
        {"someone else's", meeting("B", "PBX", "carl@example.test")},
        {"no PBX word", meeting("C", "Room 4", "anna@example.test")},
    };
    for (const ignored_meeting& m : ignored) {
        import(m.commands);
        EXPECT_TRUE(schedules.select().empty()) << m.why;
    }

    // From 23:30 to 00:30 UTC in a zone one hour ahead: the start's local date.
    const std::string late = meeting("Review", "PBX AUTOCALL", "anna@example.test", "20301201T233000Z",
                                     "20301202T003000Z");
    import(late);
    import(late);
    ASSERT_EQ(schedules.select().size(), 1u);
    const int booking = *schedules.select().begin();
    EXPECT_EQ(text_of(schedules.get(booking, schedules_col::name)), "Review (Synched)");
    EXPECT_EQ(text_of(schedules.get(booking, schedules_col::initiate_call)), "true");
    EXPECT_EQ(text_of(schedules.get(booking, schedules_col::emails)), "40; 41; 42;");
    EXPECT_EQ(text_of(schedules.get(booking, schedules_col::id)), std::to_string(room));
    // 2 December 2030 00:30 and 01:30 at UTC+1.
    EXPECT_EQ(text_of(schedules.get(booking, schedules_col::start)), "1922398200");
    EXPECT_EQ(text_of(schedules.get(booking, schedules_col::end)), "1922401800");

    import(meeting("Canceled: Review", "PBX", "anna@example.test", "20301201T233000Z", "20301202T003000Z"));
    EXPECT_TRUE(schedules.select().empty());

    // No room, or one that is no number: nothing is booked.
    for (const char* room_name : {"", "room"}) {
        object.room = str(room_name);
        import(meeting("Other", "PBX", "anna@example.test"));
        EXPECT_TRUE(schedules.select().empty()) << room_name;
    }
}

}  // namespace VANTREL_TEST_FILE_ID
