// Loading ringtones.xml: tone and vendor rules, the header kind, the default
// tones by type (exact type names, the last one winning), and reloads that
// replace tones by name but remove none.
#include "prov/ring_tones.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

namespace {

class ring_tones_test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        ringtones.clear();
        ringtone_intercom.clear();
        ringtone_internal.clear();
        ringtone_external.clear();
    }
    static void load(const char* text)
    {
        mutex_guard guard(ctrl_run_mutex);
        load_ring_description(str(text));
    }
};

TEST_F(ring_tones_test, reads_tones_rules_and_default_names)
{
    load("<?xml version=\"1.0\"?>\r\n<!-- tones -->\r\n<ringtones>\r\n"
         "  <tone name=\"inside\" type=\"internal\">\r\n"
         "    <vendor ua=\"Yealink\" type=\"CALL-INFO\">&lt;{from-uri}&gt;;answer-after=0</vendor>\r\n"
         "    <vendor type=\"alert-info\"> &lt;http://127.0.0.1/Bellcore-dr2&gt;</vendor>\r\n"
         "    <vendor type=\"answer-mode\">Auto</vendor>\r\n"
         "    <Vendor>ignored</Vendor>\r\n"
         "  </tone>\r\n"
         "  <tone name=\"speaker\" type=\"intercom\"><vendor>Auto</vendor></tone>\r\n"
         "  <tone name=\"loud\" type=\"Intercom\"/>\r\n"
         "  <tone name=\"outside1\" type=\"external\"/>\r\n"
         "  <tone name=\"outside2\" type=\"external\"/>\r\n"
         "  <tone name=\"\" type=\"internal\"/>\r\n"
         "  <Tone name=\"other\"/>\r\n"
         "</ringtones>");
    ASSERT_EQ(ringtones.size(), 5u);
    const ringtone_entry& inside = ringtones.at(str("inside"));
    ASSERT_EQ(inside.vendors.size(), 3u);
    EXPECT_EQ(text_of(inside.vendors[0].user_agent_pattern), "Yealink");
    EXPECT_EQ(inside.vendors[0].kind, ringtone_entry::call_info);
    EXPECT_EQ(text_of(inside.vendors[0].header), "<{from-uri}>;answer-after=0");
    EXPECT_EQ(inside.vendors[1].kind, ringtone_entry::alert_info);
    EXPECT_EQ(text_of(inside.vendors[1].header), " <http://127.0.0.1/Bellcore-dr2>");
    EXPECT_EQ(inside.vendors[2].kind, ringtone_entry::answer_mode);
    EXPECT_FALSE(inside.intercom);
    EXPECT_TRUE(ringtones.at(str("speaker")).intercom);
    // "Intercom" is not the type "intercom": neither flagged nor a default.
    EXPECT_FALSE(ringtones.at(str("loud")).intercom);
    EXPECT_EQ(text_of(ringtone_intercom), "speaker");
    EXPECT_EQ(text_of(ringtone_internal), "inside");
    EXPECT_EQ(text_of(ringtone_external), "outside2");
}

TEST_F(ring_tones_test, reloads_replace_by_name_and_keep_the_rest)
{
    load("<ringtones><tone name=\"a\" type=\"internal\"><vendor>1</vendor></tone>"
         "<tone name=\"b\" type=\"intercom\"/></ringtones>");
    load("<ringtones><tone name=\"a\"><vendor>2</vendor><vendor>3</vendor></tone></ringtones>");
    ASSERT_EQ(ringtones.size(), 2u);
    ASSERT_EQ(ringtones.at(str("a")).vendors.size(), 2u);
    EXPECT_EQ(text_of(ringtones.at(str("a")).vendors[0].header), "2");
    // No new tone of a type: the earlier default stays.
    EXPECT_EQ(text_of(ringtone_internal), "a");
    EXPECT_EQ(text_of(ringtone_intercom), "b");
    // Another root, or no text: nothing changes.
    for (const char* text : {"", "<RingTones><tone name=\"c\"/></RingTones>", "<dialplans/>"}) load(text);
    EXPECT_EQ(ringtones.size(), 2u);
}

}  // namespace
