// The SOAP service over instant messages: a picture and a tagline set by an
// extension's phone (element names in any case), the picture file named by
// the account alone, and the card answered as an instant message to the
// asking registration, for a user of the asker's own domain only.
#include "pbx/calls/user_information.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/string/xml_escape.h"
#include "core/text/encoding.h"
#include "pbx/calls/instant_messages.h"
#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class user_information : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        clear_instant_messages();
        registrations.clear();
        anna_phone = registrations.add(false);
        registrations.set(anna_phone, registrations_col::fuser, str(anna, 1), false);
        registrations.set(anna_phone, registrations_col::callid, str("reg-anna"), true);
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_instant_messages();
        registrations.clear();
        call_fixture::TearDown();
    }
    static std::string envelope(const std::string& operations)
    {
        return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>" +
               operations + "</s:Body></s:Envelope>";
    }
    // The one answer sent, unescaped, or empty.
    std::string answer()
    {
        const std::vector<std::string> sent = commands_named(take_commands(), "<sns:SendMessage>");
        if (sent.size() != 1) return std::string();
        EXPECT_NE(sent[0].find("<ID>reg-anna</ID>"), std::string::npos);
        return text_of(xml_unescape(value_of(element_of(sent[0], "Body"))));
    }

    working_folder folder;
    int anna_phone = 0;
};

TEST_F(user_information, a_picture_and_tagline_set_and_read_back)
{
    const std::string jpeg = "\xFF\xD8\xFF\xE0 picture bytes";
    const std::string encoded = text_of(base64_encode(value_of(jpeg), 18));
    im_soap_request(anna_phone, str("<sip:40@pbx.example.test>"), str("<sip:40@pbx.example.test>"),
                    value_of(envelope("<m:SetUserInformation><m:PICTURE>" + encoded +
                                      "</m:PICTURE><m:Tagline>on &amp; off</m:Tagline></m:SetUserInformation>")));
    const std::string file = "recordings/extensions" + std::to_string(anna) + ".jpg";
    EXPECT_EQ(text_of(read_whole_file(value_of(file))), jpeg);
    const int extension = extension_id(anna);
    EXPECT_EQ(text_of(extensions.get(extension, extensions_col::picture)),
              "http://{x-pre-http}/images/extensions" + std::to_string(anna) + ".jpg");
    EXPECT_EQ(text_of(extensions.get(extension, extensions_col::tagline)), "on & off");

    // Anna asks for nobody: her own card.
    extensions.set(extension, extensions_col::position, str("Chief <of> staff"), false);
    clear_srv_queue();
    im_soap_request(anna_phone, str("<sip:40@pbx.example.test>"), str("<sip:40@pbx.example.test>"),
                    value_of(envelope("<GetUserInformation/>")));
    const std::string card = answer();
    EXPECT_NE(card.find("<m:RequestedUser></m:RequestedUser>\r\n<m:User>40</m:User>\r\n"), std::string::npos) << card;
    EXPECT_NE(card.find("<m:Title>Chief &lt;of&gt; staff</m:Title>\r\n<m:Tagline>on &amp; off</m:Tagline>\r\n"),
              std::string::npos)
        << card;
    EXPECT_NE(card.find("<m:Picture encoding=\"base64\">" + encoded + "</m:Picture>\r\n"), std::string::npos) << card;

    // An empty picture removes the file and the address.
    im_soap_request(anna_phone, str("<sip:40@pbx.example.test>"), str("<sip:40@pbx.example.test>"),
                    value_of(envelope("<SetUserInformation><picture></picture></SetUserInformation>")));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(text_of(extensions.get(extension, extensions_col::picture)), "");
}

// The card carries the picture the column names, in whatever kind the
// pages stored it; a column naming any other file gives no picture.
TEST_F(user_information, the_card_carries_the_picture_the_column_names_and_no_other_file)
{
    const std::string own = "extensions" + std::to_string(anna);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "page upload";
    const std::string gif = "GIF89a page upload";
    ASSERT_TRUE(write_whole_file(value_of(png), value_of("recordings/" + own + ".png")));
    ASSERT_TRUE(write_whole_file(value_of(gif), value_of("recordings/" + own + ".gif")));
    ASSERT_TRUE(write_whole_file(str("secret"), str("pbx.xml")));
    ASSERT_TRUE(write_whole_file(str("GIF89a theirs"), value_of("recordings/extensions" + std::to_string(anna + 1) + ".gif")));
    const struct {
        std::string column;
        std::string picture;
    } cases[] = {
        {"http://{x-pre-http}/images/" + own + ".png", png},
        {"http://{x-pre-http}/images/" + own + ".gif", gif},
        {"http://{x-pre-http}/images/../pbx.xml", ""},
        {"http://{x-pre-http}/images/extensions" + std::to_string(anna + 1) + ".gif", ""},
        {"/../../pbx.xml", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        extensions.set(extension_id(anna), extensions_col::picture, value_of(c.column), false);
        // Without receipts only five answers go out at once.
        clear_instant_messages();
        clear_srv_queue();
        im_soap_request(anna_phone, str("<sip:40@pbx.example.test>"), str("<sip:40@pbx.example.test>"),
                        value_of(envelope("<GetUserInformation><user>40</user></GetUserInformation>")));
        const std::string card = answer();
        EXPECT_NE(card.find("<m:Picture encoding=\"base64\">" + text_of(base64_encode(value_of(c.picture), 18)) +
                            "</m:Picture>\r\n"),
                  std::string::npos)
            << card;
    }

    // A phone's own picture replaces the page's: the old file does not stay.
    extensions.set(extension_id(anna), extensions_col::picture, value_of("http://{x-pre-http}/images/" + own + ".png"),
                   false);
    im_soap_request(anna_phone, str("<sip:40@pbx.example.test>"), str("<sip:40@pbx.example.test>"),
                    value_of(envelope("<SetUserInformation><picture>" + text_of(base64_encode(str("\xFF\xD8\xFF jpeg"), 18)) +
                                      "</picture></SetUserInformation>")));
    EXPECT_FALSE(std::filesystem::exists("recordings/" + own + ".png"));
    EXPECT_EQ(text_of(read_whole_file(value_of("recordings/" + own + ".jpg"))), "\xFF\xD8\xFF jpeg");
}

TEST_F(user_information, the_card_of_another_user_of_the_same_domain_only)
{
    struct card_case {
        const char* asked;
        const char* user;
    };
    for (const card_case& c : {card_case{"41", "41"}, card_case{"USER-of-elsewhere", "40"}}) {
        clear_srv_queue();
        im_soap_request(anna_phone, str("<sip:40@pbx.example.test>"), str("<sip:40@pbx.example.test>"),
                        value_of(envelope(std::string("<GetUserInformation><User>") + c.asked +
                                          "</User></GetUserInformation>")));
        const std::string card = answer();
        EXPECT_NE(card.find(std::string("<m:RequestedUser>") + c.asked + "</m:RequestedUser>\r\n<m:User>" + c.user +
                            "</m:User>"),
                  std::string::npos)
            << card;
    }
}

TEST_F(user_information, a_registration_that_is_no_extension_gets_nothing)
{
    registrations.set(anna_phone, registrations_col::fuser, str("0"), true);
    im_soap_request(anna_phone, str("<sip:40@pbx.example.test>"), str("<sip:40@pbx.example.test>"),
                    value_of(envelope("<GetUserInformation/>")));
    EXPECT_EQ(answer(), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
