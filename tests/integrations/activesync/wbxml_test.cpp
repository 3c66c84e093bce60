// The WBXML decoder and request bodies: the code page table, the failures
// the decoder must report, known byte sequences, and agreement with
// libwbxml's own tools (wbxml2xml reads our bodies; answers xml2wbxml makes
// decode to what wbxml2xml shows).
#include "integrations/activesync/wbxml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integrations/activesync/wbxml_tools.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str bytes(const std::vector<int>& values)
{
    std::string text;
    for (int value : values) text += static_cast<char>(value);
    return value_of(text);
}

}  // namespace

TEST(wbxml, code_pages_hold_the_known_tags_only)
{
    EXPECT_EQ(wbxml_tag_count(), 162);
    struct lookup {
        int page;
        int token;
        const char* name;
    };
    const lookup cases[] = {
        {0, 0x05, "Sync"},       {0, 0x14, "MoreAvailable"}, {0, 0x29, "HeartbeatInterval"},
        {1, 0x1F, "FirstName"},  {1, 0x3E, "WeightedRank"},  {4, 0x17, "Location"},
        {4, 0x3B, "OnlineMeetingExternalLink"}, {7, 0x17, "Count"}, {12, 0x0E, "MMS"},
        {17, 0x1B, "Status"},    {0, 0x11, ""},              {1, 0x09, ""},
        {4, 0x2B, ""},           {2, 0x05, ""},              {17, 0x05, ""},
    };
    for (const lookup& c : cases)
        EXPECT_EQ(text_of(wbxml_tag_name(c.page, c.token)), c.name) << c.page << "/" << c.token;
}

TEST(wbxml, decodes_known_sequences_and_fails_on_what_it_cannot_read)
{
    struct decoding {
        const char* what;
        std::vector<int> body;
        const char* xml;
    };
    const decoding cases[] = {
        {"header only", {0x03, 0x01, 0x6A, 0x00}, ""},
        {"shorter than a header", {0x03, 0x01}, ""},
        {"FolderSync answer", {0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x4C, 0x03, 0x31, 0x00, 0x01, 0x01},
         "<FolderSync><Status>1</Status></FolderSync>"},
        {"first tag not on page 0", {0x03, 0x01, 0x6A, 0x00, 0x51, 0x01}, ""},
        {"switch to an unknown page", {0x03, 0x01, 0x6A, 0x00, 0x00, 0x03, 0x45, 0x01}, ""},
        {"switch page as the last byte", {0x03, 0x01, 0x6A, 0x00, 0x45, 0x00}, ""},
        {"inline string without its end", {0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, 0x41, 0x42}, ""},
        {"end with nothing open", {0x03, 0x01, 0x6A, 0x00, 0x01, 0x45, 0x01, 0x01}, "<Sync></Sync>"},
        {"tags left open are closed", {0x03, 0x01, 0x6A, 0x00, 0x45, 0x5C, 0x4F}, "<Sync><Collections><Collection>"
                                                                                   "</Collection></Collections></Sync>"},
        {"attribute flag", {0x03, 0x01, 0x6A, 0x00, 0xC5, 0x01}, ""},
        {"opaque data", {0x03, 0x01, 0x6A, 0x00, 0x45, 0xC3, 0x01, 0x41, 0x01}, ""},
        {"entity", {0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x41, 0x01}, ""},
        {"inline string escaped",
         {0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, 'a', '&', '<', 'b', '>', 0x00, 0x01}, "<Sync>a&amp;&lt;b&gt;</Sync>"},
        {"tag without content closes at once",
         {0x03, 0x01, 0x6A, 0x00, 0x4F, 0x4E, 0x03, '1', 0x00, 0x01, 0x14, 0x56, 0x47, 0x01, 0x47, 0x01, 0x01, 0x01},
         "<Collection><Status>1</Status><MoreAvailable/><Commands><Add></Add><Add></Add></Commands></Collection>"},
    };
    for (const decoding& c : cases) {
        EXPECT_EQ(text_of(wbxml_to_xml(bytes(c.body))), c.xml) << c.what;
        // Nothing survives from one decoding to the next.
        EXPECT_EQ(text_of(wbxml_to_xml(bytes(c.body))), c.xml) << c.what << ", again";
    }
}

TEST(wbxml, request_bodies_are_the_fixed_sequences)
{
    EXPECT_EQ(text_of(wbxml_folder_sync_body()),
              text_of(bytes({0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x52, 0x03, 0x30, 0x00, 0x01, 0x01})));
    EXPECT_EQ(text_of(wbxml_sync_body(str("0"), str("12"))),
              text_of(bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x5C, 0x4F, 0x4B, 0x03, '0', 0x00, 0x01, 0x52, 0x03, '1',
                             '2', 0x00, 0x01, 0x01, 0x01, 0x01})));
}

TEST(wbxml, libwbxml_reads_our_requests_and_we_read_its_answers)
{
    REQUIRE_PEER("wbxml2xml");
    REQUIRE_PEER("xml2wbxml");
    working_folder work;
    EXPECT_EQ(wbxml2xml(wbxml_folder_sync_body()), "<FolderSync><SyncKey>0</SyncKey></FolderSync>");
    EXPECT_EQ(wbxml2xml(wbxml_sync_body(str("{5A3C-77}"), str("Contacts:1"))),
              "<Sync><Collections><Collection><SyncKey>{5A3C-77}</SyncKey><CollectionId>Contacts:1</CollectionId>"
              "</Collection></Collections></Sync>");

    const std::vector<std::string> answers = {
        // A folder list: page 7 throughout.
        std::string(doctype) +
            "<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>1</SyncKey><Changes><Count>3</Count>"
            "<Add><ServerId>2</ServerId><ParentId>0</ParentId><DisplayName>Inbox</DisplayName><Type>2</Type></Add>"
            "<Add><ServerId>5</ServerId><ParentId>0</ParentId><DisplayName>Contacts</DisplayName><Type>9</Type></Add>"
            "<Add><ServerId>6</ServerId><ParentId>0</ParentId><DisplayName>Calendar</DisplayName><Type>8</Type></Add>"
            "</Changes></FolderSync>",
        // Contacts with MoreAvailable before Commands, names that need
        // escaping and a field without content.
        std::string(doctype) +
            "<Sync xmlns=\"AirSync:\" xmlns:contacts=\"Contacts:\"><Collections><Collection><SyncKey>7</SyncKey>"
            "<CollectionId>5</CollectionId><Status>1</Status><MoreAvailable/><Commands>"
            "<Add><ServerId>5:1</ServerId><ApplicationData><contacts:FirstName>Ann &amp; Bob</contacts:FirstName>"
            "<contacts:LastName>O&lt;Neil</contacts:LastName><contacts:CompanyName/>"
            "<contacts:BusinessPhoneNumber>+1 212 555 0100</contacts:BusinessPhoneNumber></ApplicationData></Add>"
            "<Delete><ServerId>5:2</ServerId></Delete></Commands></Collection></Collections></Sync>",
        // A meeting: pages 0, 4 and 17.
        std::string(doctype) +
            "<Sync xmlns=\"AirSync:\" xmlns:calendar=\"Calendar:\" xmlns:airsyncbase=\"AirSyncBase:\"><Collections><Collection>"
            "<SyncKey>3</SyncKey><CollectionId>6</CollectionId><Status>1</Status><Commands><Add><ServerId>6:1</ServerId>"
            "<ApplicationData><calendar:StartTime>20261216T143000Z</calendar:StartTime><calendar:EndTime>20261216T150000Z"
            "</calendar:EndTime><calendar:Subject>Review</calendar:Subject><calendar:Location>PBX AUTOCALL</calendar:Location>"
            "<calendar:Organizer_Email>a@example.com</calendar:Organizer_Email><calendar:Attendees><calendar:Attendee><calendar:Attendee_Email>"
            "b@example.com</calendar:Attendee_Email><calendar:Attendee_Name>B</calendar:Attendee_Name></calendar:Attendee></calendar:Attendees><airsyncbase:Body>"
            "<airsyncbase:Type>1</airsyncbase:Type><airsyncbase:Data>x</airsyncbase:Data></airsyncbase:Body></ApplicationData></Add></Commands>"
            "</Collection></Collections></Sync>",
    };
    for (const std::string& answer : answers) {
        const str body = xml2wbxml(answer);
        ASSERT_GT(body.length(), 4) << answer;
        const std::string decoded = text_of(wbxml_to_xml(body));
        EXPECT_FALSE(decoded.empty()) << answer;
        EXPECT_EQ(decoded, wbxml2xml(body));
    }
}

}  // namespace VANTREL_TEST_FILE_ID
