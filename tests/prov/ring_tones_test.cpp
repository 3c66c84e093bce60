// Loading ringtones.xml: tone and vendor rules, the header kind, the default
// tones by type (exact type names, the last one winning), and reloads that
// replace tones by name but remove none.
#include "prov/ring_tones.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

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

class dialplan_test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        mutex_guard guard(ctrl_run_mutex);
        pnp_dialplans.clear();
        pnp_default_dialplan.clear();
    }
    static void load(const char* text)
    {
        mutex_guard guard(ctrl_run_mutex);
        load_dialplan_description(str(text));
    }
    static std::string plan(const char* name, const char* vendor)
    {
        mutex_guard guard(ctrl_run_mutex);
        return text_of(get_dialplan(str(name), str(vendor)));
    }
};

TEST_F(dialplan_test, plans_by_lower_case_name_with_the_default_as_written)
{
    load("<?xml version=\"1.0\"?><dialplans default=\"Row\">"
         "<plan name=\"NANPA\" style=\"NanPa\"><vendor pattern=\"kvir\">[2-9]xx&amp;</vendor>"
         "<vendor pattern=\"grandstream\"> x+ </vendor><Vendor pattern=\"other\">no</Vendor></plan>"
         "<plan name=\"row\" style=\"ROW\"><vendor pattern=\"grandstream\">0x.</vendor></plan>"
         "<plan name=\"\"><vendor pattern=\"grandstream\">dropped</vendor></plan>"
         "</dialplans>");
    ASSERT_EQ(pnp_dialplans.size(), 2u);
    EXPECT_EQ(pnp_dialplans.at(str("nanpa")).style, 1);
    EXPECT_EQ(pnp_dialplans.at(str("row")).style, 2);
    EXPECT_EQ(text_of(pnp_default_dialplan), "Row");
    struct {
        const char* name;
        const char* vendor;
        const char* plan;
    } cases[] = {
        {"nanpa", "KVIR", "[2-9]xx&"},         // the vendor ignoring case, entities replaced
        {"nanpa", "grandstream", " x+ "},      // not trimmed
        {"nanpa", "other", ""},                // an element with another case names no vendor
        {"NANPA", "kvir", ""},                 // stored lower case; the default "Row" is not "row"
        {"unknown", "grandstream", ""},
        {"row", "grandstream", "0x."},
    };
    for (const auto& c : cases) EXPECT_EQ(plan(c.name, c.vendor), c.plan) << c.name << " " << c.vendor;
    // A default that names a stored plan answers for unknown names.
    load("<dialplans default=\"row\"/>");
    EXPECT_EQ(plan("unknown", "grandstream"), "0x.");
    // A foreign root changes nothing, the default included.
    load("<DialPlans default=\"nanpa\"/>");
    EXPECT_EQ(text_of(pnp_default_dialplan), "row");
}

TEST_F(dialplan_test, reload_replaces_named_plans_and_numbers_them_anew)
{
    load("<dialplans><plan name=\"b\" style=\"row\"><vendor pattern=\"x\">1</vendor></plan>"
         "<plan name=\"a\"/></dialplans>");
    EXPECT_LT(pnp_dialplans.at(str("b")).order, pnp_dialplans.at(str("a")).order);
    load("<dialplans><plan name=\"b\" style=\"other\"><vendor pattern=\"x\">2</vendor></plan></dialplans>");
    // The reloaded plan moves behind the other, keeps its style and takes
    // only its new texts; the plan not named stays.
    EXPECT_GT(pnp_dialplans.at(str("b")).order, pnp_dialplans.at(str("a")).order);
    EXPECT_EQ(pnp_dialplans.at(str("b")).style, 2);
    ASSERT_EQ(pnp_dialplans.at(str("b")).patterns.size(), 1u);
    EXPECT_EQ(plan("b", "x"), "2");
    EXPECT_EQ(pnp_dialplans.count(str("a")), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
