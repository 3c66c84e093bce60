// The ring-tone header of an outgoing INVITE: the first vendor entry whose
// User-Agent pattern fits gives the header, with the INVITE's addresses
// filled in; an unknown tone is logged.
#include "sip/legs/ring_tones.h"

#include <gtest/gtest.h>

#include <string>

#include "prov/ring_tones.h"
#include "runtime/log/log.h"
#include "sip/message/sip_message.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class ring_tones_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ringtone_entry& external = ringtones[str("external")];
        external.vendors = {
            {str("cisco"), ringtone_entry::alert_info, str("<http://{domain}/ring1.wav>")},
            {str("^Yealink"), ringtone_entry::call_info, str("<{from-uri}>;answer-after=0")},
            {str("polycom"), ringtone_entry::alert_info, str()},
            {str("^grandstream gxp[0-9]"), ringtone_entry::alert_info, str("<grand>")},
            {str(), ringtone_entry::answer_mode, str("Auto;to={to-uri}")},
        };
        ringtones[str("silent")].vendors = {{str(), ringtone_entry::alert_info, str()}};
    }
    void TearDown() override { ringtones.clear(); }
};

TEST_F(ring_tones_test, the_first_fitting_entry_gives_the_header)
{
    struct tone_case {
        const char* tone;
        const char* user_agent;
        const char* header;  // "" when none is added
        const char* value;
        bool logged;
    };
    const tone_case cases[] = {
        {"external", "CISCO/CP-8845", "Alert-Info", "<http://pbx.test/ring1.wav>", false},
        {"external", "Yealink SIP-T46", "Call-Info", "<sip:alice@pbx.test>;answer-after=0", false},
        // Anchored: a Yealink pattern at the start only.
        {"external", "Phone Yealink", "Answer-Mode", "Auto;to=sip:bob@pbx.test", false},
        {"external", "Polycom VVX", "", "", false},
        {"external", "Grandstream GXP2160", "Alert-Info", "<grand>", false},
        {"external", "Grandstream GXV3350", "Answer-Mode", "Auto;to=sip:bob@pbx.test", false},
        {"external", "", "Answer-Mode", "Auto;to=sip:bob@pbx.test", false},
        {"silent", "anything", "", "", false},
        {"unknown", "CISCO/CP-8845", "", "", true},
    };
    for (const tone_case& c : cases) {
        system_log_capture log({log_category::SIP});
        sip_message invite(str("INVITE"), from_to_spec(str("\"A\" <sip:alice@pbx.test>;tag=1")),
                           from_to_spec(str("<sip:bob@pbx.test>")), str("ring-1"), str());
        add_ring_tone_header(invite, str(c.tone), str(c.user_agent));
        if (*c.header) {
            ASSERT_EQ(invite.other_headers.size(), 1u) << c.user_agent;
            EXPECT_EQ(text_of(invite.other_headers[0].name), c.header) << c.user_agent;
            EXPECT_EQ(text_of(invite.other_headers[0].value), c.value) << c.user_agent;
        } else {
            EXPECT_TRUE(invite.other_headers.empty()) << c.tone << " " << c.user_agent;
        }
        EXPECT_EQ(log.level_of("Could not find ringtone in ringtones.xml " + std::string(c.tone)), c.logged ? 3 : -1)
            << c.tone;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
