// Loading pnp.xml into pnp_entries: the root checked exactly, child names in
// any case, entities replaced and texts kept untrimmed, a later element
// winning, and a reload replacing entries by name but removing none; the
// patterns with their MAC positions, protocols and flags, the prefix patterns
// and user agents, and the parameter rows with their active marks.
#include "prov/pnp_description.h"

#include <gtest/gtest.h>

#include <string>

#include "db/table.h"
#include "prov/pnp_paths.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class pnp_description_test : public locked_tables_fixture {
protected:
    void SetUp() override
    {
        locked_tables_fixture::SetUp();
        reset();
    }
    void TearDown() override
    {
        reset();
        locked_tables_fixture::TearDown();
    }
    static void reset() REQUIRES(ctrl_run_mutex)
    {
        pnp_entries.clear();
        pnp_file_prefixes.clear();
        pnp_user_agents.clear();
        pnp_parms.clear();
    }
    static str active_of(const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int row = pnp_parms.find(pnp_parms_col::name, str(name));
        return row <= 0 ? str("no row") : pnp_parms.get(row, pnp_parms_col::active);
    }
};

TEST_F(pnp_description_test, reads_file_elements)
{
    load_pnp_description(str(
        "<?xml version=\"1.0\"?>\r\n"
        "<!-- phones -->\r\n"
        "<plug-and-play>\r\n"
        "  <file name=\"y{mac}.cfg\" encoding=\"xml\">\r\n"
        "    <pattern mac=\"1\">y?</pattern>\r\n"
        "    <PNP-Vendor>yealink</PNP-Vendor>\r\n"
        "    <pnp-model>T4.*</pnp-model>\r\n"
        "    <pnp-version> 8[0-9] </pnp-version>\r\n"
        "    <pnp-url>http://{ip-adr}:{http-port}/prov?a=1&amp;b=2</pnp-url>\r\n"
        "    <pnp-content-type>application/url</pnp-content-type>\r\n"
        "    <pnp-content-type>application/url2</pnp-content-type>\r\n"
        "  </file>\r\n"
        "  <FILE name=\"plain.txt\"><vendor>x</vendor></FILE>\r\n"
        "  <other name=\"ignored\"><pnp-vendor>z</pnp-vendor></other>\r\n"
        "</plug-and-play>\r\n"));
    ASSERT_EQ(pnp_entries.size(), 2u);
    const pnp_entry& y = pnp_entries.at(str("y{mac}.cfg"));
    EXPECT_EQ(y.pnp_vendor, str("yealink"));
    EXPECT_EQ(y.pnp_model, str("T4.*"));
    EXPECT_EQ(y.pnp_version, str(" 8[0-9] "));
    EXPECT_EQ(y.pnp_url, str("http://{ip-adr}:{http-port}/prov?a=1&b=2"));
    EXPECT_EQ(y.pnp_content_type, str("application/url2"));
    const pnp_entry& plain = pnp_entries.at(str("plain.txt"));
    EXPECT_TRUE(plain.pnp_vendor.empty());
    EXPECT_TRUE(plain.pnp_url.empty());
}

TEST_F(pnp_description_test, foreign_root_changes_nothing)
{
    load_pnp_description(str("<plug-and-play><file name=\"a\"><pnp-vendor>v</pnp-vendor></file></plug-and-play>"));
    ASSERT_EQ(pnp_entries.size(), 1u);
    const char* ignored[] = {
        "",
        "not xml at all",
        "<Plug-And-Play><file name=\"b\"><pnp-vendor>w</pnp-vendor></file></Plug-And-Play>",
        "<provisioning><file name=\"b\"/></provisioning>",
    };
    for (const char* text : ignored) {
        load_pnp_description(str(text));
        EXPECT_EQ(pnp_entries.size(), 1u) << text;
        EXPECT_EQ(pnp_entries.at(str("a")).pnp_vendor, str("v")) << text;
    }
}

TEST_F(pnp_description_test, reload_replaces_by_name_and_keeps_the_rest)
{
    load_pnp_description(str("<plug-and-play>"
                             "<file name=\"a\"><pnp-vendor>v1</pnp-vendor><pnp-model>m</pnp-model></file>"
                             "<file name=\"b\"><pnp-vendor>w</pnp-vendor></file>"
                             "</plug-and-play>"));
    load_pnp_description(str("<plug-and-play><file name=\"a\"><pnp-vendor>v2</pnp-vendor></file>"
                             "<file Name=\"c\"/></plug-and-play>"));
    ASSERT_EQ(pnp_entries.size(), 3u);
    // Replaced as a whole: the model of the first load is gone.
    EXPECT_EQ(pnp_entries.at(str("a")).pnp_vendor, str("v2"));
    EXPECT_TRUE(pnp_entries.at(str("a")).pnp_model.empty());
    EXPECT_EQ(pnp_entries.at(str("b")).pnp_vendor, str("w"));
    // The attribute name is compared exactly: "Name" gives the empty key.
    EXPECT_EQ(pnp_entries.count(str("")), 1u);
}

TEST_F(pnp_description_test, file_members_patterns_and_protocols)
{
    load_pnp_description(str(
        "<plug-and-play>"
        "<file name=\"t.cfg\" encoding=\"xml\" category=\"logo\" resolution=\"480x272\">"
        "<Pattern mac=\"\">a.cfg</Pattern><pattern mac=\"x\">b.cfg</pattern><pattern>c.cfg</pattern>"
        "<pattern/><macpos>3</macpos><pattern mac=\"12\">############.cfg</pattern>"
        "<pattern mac=\"5\">c.cfg</pattern>"
        "<vendor>Yealink</vendor><user-agent>Yealink SIP-T4</user-agent>"
        "<PROTOCOL>HTTP, https</PROTOCOL><anonymous>TRUE</anonymous><log> true</log><uamac>-12</uamac>"
        "</file>"
        "<file name=\"none\"><protocol></protocol></file>"
        "<file name=\"tftp only\"><protocol>,,tftp,,ftp,tftp</protocol></file>"
        "</plug-and-play>"));
    const pnp_entry& t = pnp_entries.at(str("t.cfg"));
    EXPECT_EQ(t.encoding, str("xml"));
    EXPECT_EQ(t.category, str("logo"));
    EXPECT_EQ(t.resolution, str("480x272"));
    // An empty mac gives -1, a text without digits 0; macpos moved only the
    // patterns before it; a repeated pattern takes the later position.
    const std::map<str, int> patterns{{str("a.cfg"), 3}, {str("b.cfg"), 3}, {str("c.cfg"), 5},
                                      {str("############.cfg"), 12}};
    EXPECT_EQ(t.patterns, patterns);
    EXPECT_EQ(t.vendor, str("Yealink"));
    EXPECT_EQ(t.user_agent, str("Yealink SIP-T4"));
    EXPECT_FALSE(t.tftp);
    EXPECT_TRUE(t.http);
    EXPECT_TRUE(t.https);
    EXPECT_TRUE(t.anonymous);
    EXPECT_FALSE(t.log);
    EXPECT_EQ(t.uamac, -12);
    const pnp_entry& none = pnp_entries.at(str("none"));
    EXPECT_FALSE(none.tftp || none.http || none.https);
    const pnp_entry& tftp = pnp_entries.at(str("tftp only"));
    EXPECT_TRUE(tftp.tftp);
    EXPECT_FALSE(tftp.http || tftp.https);
    // Without a protocol element every protocol is allowed.
    load_pnp_description(str("<plug-and-play><file name=\"all\"/></plug-and-play>"));
    const pnp_entry& all = pnp_entries.at(str("all"));
    EXPECT_TRUE(all.tftp && all.http && all.https);
    EXPECT_FALSE(all.anonymous || all.log);
}

TEST_F(pnp_description_test, prefix_patterns_and_user_agents_are_rebuilt)
{
    load_pnp_description(str("<plug-and-play>"
                             "<file name=\"a\"><pattern>############.cfg</pattern><pattern>x.cfg</pattern>"
                             "<prefix>TRUE</prefix></file>"
                             "<file name=\"b\"><pattern>############.xml</pattern><prefix>true</prefix></file>"
                             "<file name=\"c\"><pattern>cccccccccccc.cfg</pattern><prefix> true</prefix></file>"
                             "<prefix-user-agent>Polycom</prefix-user-agent>"
                             "<prefix-user-agent>Polycom</prefix-user-agent>"
                             "<PREFIX-USER-AGENT>Grandstream </PREFIX-USER-AGENT>"
                             "</plug-and-play>"));
    std::vector<std::pair<int, str>> prefixes(pnp_file_prefixes.begin(), pnp_file_prefixes.end());
    const std::vector<std::pair<int, str>> expected{
        {5, str("x.cfg")}, {16, str("############.cfg")}, {16, str("############.xml")}};
    EXPECT_EQ(prefixes, expected);
    EXPECT_EQ(pnp_user_agents, (std::set<str>{str("Polycom"), str("Grandstream ")}));
    // A reload rebuilds both from its own text.
    load_pnp_description(str("<plug-and-play><file name=\"b\"><pattern>y.cfg</pattern><prefix>true</prefix>"
                             "</file></plug-and-play>"));
    prefixes.assign(pnp_file_prefixes.begin(), pnp_file_prefixes.end());
    EXPECT_EQ(prefixes, (std::vector<std::pair<int, str>>{{5, str("y.cfg")}}));
    EXPECT_TRUE(pnp_user_agents.empty());
}

TEST_F(pnp_description_test, parameters_are_marked_and_keep_stored_values)
{
    const int stale = pnp_parms.add(false);
    pnp_parms.set(stale, pnp_parms_col::name, str("gone"), false);
    pnp_parms.set(stale, pnp_parms_col::active, str("true"), true);
    system_log_capture log({log_category::GENERAL});
    load_pnp_description(str("<plug-and-play><file name=\"a\">"
                             "<parameter name=\"early\"><display>Early</display></parameter>"
                             "<vendor>grandstream</vendor>"
                             "<parameter name=\"ntp\"><value>a</value><value>pool.ntp.org</value>"
                             "<display>NTP server</display></parameter>"
                             "<parameter name=\"nodisplay\"><value>v</value></parameter>"
                             "<parameter name=\"\"><display>Unnamed</display></parameter>"
                             "</file></plug-and-play>"));
    EXPECT_EQ(log.level_of("No vendor specified for parameter Early"), 2);
    EXPECT_EQ(active_of("early"), str("no row"));
    EXPECT_EQ(active_of("nodisplay"), str("no row"));
    EXPECT_EQ(active_of("gone"), str("false"));
    EXPECT_EQ(active_of("ntp"), str("true"));
    const int ntp = pnp_parms.find(pnp_parms_col::name, str("ntp"));
    EXPECT_EQ(pnp_parms.get(ntp, pnp_parms_col::value), str("pool.ntp.org"));
    EXPECT_EQ(pnp_parms.get(ntp, pnp_parms_col::display), str("NTP server"));
    EXPECT_EQ(pnp_parms.get(ntp, pnp_parms_col::vendor), str("grandstream"));
    // An administrator's value survives a reload that names the parameter
    // under another vendor and value; a foreign root changes no mark.
    pnp_parms.set(ntp, pnp_parms_col::value, str("ntp.example.org"), true);
    load_pnp_description(str("<plug-and-play><file name=\"b\"><vendor>yealink</vendor>"
                             "<parameter name=\"ntp\"><value>x</value><display>Other</display></parameter>"
                             "</file></plug-and-play>"));
    EXPECT_EQ(pnp_parms.get(ntp, pnp_parms_col::value), str("ntp.example.org"));
    EXPECT_EQ(pnp_parms.get(ntp, pnp_parms_col::vendor), str("grandstream"));
    EXPECT_EQ(active_of("ntp"), str("true"));
    pnp_parms.set(stale, pnp_parms_col::active, str("true"), true);
    load_pnp_description(str("<Plug-And-Play/>"));
    EXPECT_EQ(active_of("gone"), str("true"));
    load_pnp_description(str("<plug-and-play/>"));
    EXPECT_EQ(active_of("gone"), str("false"));
    EXPECT_EQ(active_of("ntp"), str("false"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
