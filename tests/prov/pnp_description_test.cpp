// Loading pnp.xml into pnp_entries: the root checked exactly, child names in
// any case, entities replaced and texts kept untrimmed, a later element
// winning, and a reload replacing entries by name but removing none.
#include "prov/pnp_description.h"

#include <gtest/gtest.h>

namespace {

class pnp_description_test : public ::testing::Test {
protected:
    void SetUp() override { pnp_entries.clear(); }
    void TearDown() override { pnp_entries.clear(); }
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

}  // namespace
