// The codec table on a table as the process starts it: the built-in numbers
// and payload types, rtpmap keys, names from settings and commands, payload
// type maps and the preference list from the setting.
#include "media/codecs/codec_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/sync/mutex.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class codec_table_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        clear_codec_table();
        init_codec_names();
    }
};

TEST_F(codec_table_test, built_in_numbers_names_and_payload_types)
{
    struct builtin {
        int codec;
        const char* name;
        int payload_type;
    };
    const builtin builtins[] = {
        {codec_id::telephone_event, "telephone-event/8000", 101},
        {codec_id::pcmu, "PCMU/8000", 0},
        {codec_id::pcma, "PCMA/8000", 8},
        {codec_id::gsm, "GSM/8000", 3},
        {codec_id::g726_32, "G726-32/8000", 96},
        {codec_id::g722, "G722/8000", 9},
        {codec_id::g729, "G729/8000", 18},
        {codec_id::cn, "CN/8000", 13},
        {codec_id::l16, "L16/8000", -1},
        {codec_id::l16l, "L16L/8000", -1},
        {codec_id::l16b, "L16B/8000", -1},
    };
    mutex_guard engine(srv_run_mutex);
    for (const builtin& b : builtins) {
        EXPECT_EQ(codec_name(b.codec), b.name) << b.name;
        EXPECT_EQ(default_payload_type(b.codec), b.payload_type) << b.name;
        if (b.payload_type >= 0) {
            EXPECT_EQ(default_codec(b.payload_type), b.codec) << b.name;
        }
    }
    // Linear audio has neither; payload type 2 is not a static one here.
    EXPECT_EQ(codec_name(codec_id::linear), "");
    EXPECT_EQ(default_payload_type(codec_id::linear), -1);
    EXPECT_EQ(default_codec(2), -1);
    EXPECT_EQ(codec_name(999), "");
    EXPECT_EQ(default_codec_map.codec_of_payload_type.size(), 8u);

    // Running it again changes nothing.
    init_codec_names();
    EXPECT_EQ(register_codec("opus/48000"), codec_id::first_learned);
}

TEST_F(codec_table_test, registering_rtpmap_texts)
{
    mutex_guard engine(srv_run_mutex);
    struct case_ {
        const char* rtpmap;
        int codec;
    };
    const case_ cases[] = {
        {"g729a/8000", codec_id::g729},   {"G729A/8000", codec_id::g729},  {"G729a/8000", codec_id::g729},
        {"gsm/8000", codec_id::gsm},      {"PCMU/8000/1", codec_id::pcmu}, {"telephone-EVENT/8000", 1},
        {"opus/48000/2", 12},             {"OPUS/48000", 12},              {"opus/48000/1", 12},
        {"G722/16000", 13},               {"iLBC/8000", 14},               {"g722/16000", 13},
    };
    for (const case_& c : cases) EXPECT_EQ(register_codec(c.rtpmap), c.codec) << c.rtpmap;
    // The first text of a key stays its name, case and channels included.
    EXPECT_EQ(codec_name(codec_id::gsm), "GSM/8000");
    EXPECT_EQ(codec_name(12), "opus/48000/2");
    EXPECT_EQ(codec_name(13), "G722/16000");
}

TEST_F(codec_table_test, codec_from_name)
{
    mutex_guard engine(srv_run_mutex);
    register_codec("speex/16000");
    register_codec("speex/8000");
    struct case_ {
        const char* text;
        int codec;
    };
    const case_ cases[] = {
        {"ulaw", codec_id::pcmu},
        {"alaw", codec_id::pcma},
        {"g729a", codec_id::g729},
        {"G729A", codec_id::g729},
        {"G729", codec_id::g729},
        {"pcmu", codec_id::pcmu},
        {"Gsm", codec_id::gsm},
        {"g726-32", codec_id::g726_32},
        {"l16b", codec_id::l16b},
        {"telephone-event", codec_id::telephone_event},
        {"18", codec_id::g729},
        {"0", codec_id::pcmu},
        {" 8 ", codec_id::pcma},
        {"101", codec_id::telephone_event},
        {"2", -1},
        {"-1", -1},
        {"127", -1},
        // Would wrap to 0 (PCMU) in 32 bits.
        {"4294967296", -1},
        {"PCMU/8000", 0},
        {"nonsense", 0},
        {"", 0},
        // The same name at two rates: the key that sorts first.
        {"speex", 12},
    };
    for (const case_& c : cases) EXPECT_EQ(codec_from_name(c.text), c.codec) << '"' << c.text << '"';
}

TEST(codec_map, payload_types_both_ways)
{
    codec_map map;
    EXPECT_EQ(map.get_payload_type(codec_id::g726_32), -1);
    EXPECT_EQ(map.get_codec(96), -1);

    map.add(96, codec_id::g726_32);
    map.add(97, codec_id::g726_32);
    EXPECT_EQ(map.get_payload_type(codec_id::g726_32), 97);
    EXPECT_EQ(map.get_codec(96), codec_id::g726_32);
    EXPECT_EQ(map.get_codec(97), codec_id::g726_32);

    // Re-mapping a payload type leaves the old codec pointing at it.
    map.add(96, codec_id::g722);
    EXPECT_EQ(map.get_codec(96), codec_id::g722);
    EXPECT_EQ(map.get_payload_type(codec_id::g722), 96);
    EXPECT_EQ(map.get_payload_type(codec_id::g726_32), 97);

    map.codec_list = {codec_id::g722, codec_id::pcmu};
    const codec_map copy = map;
    map.clear();
    EXPECT_EQ(map.get_codec(96), -1);
    EXPECT_EQ(map.get_payload_type(codec_id::g722), -1);
    EXPECT_TRUE(map.codec_list.empty());
    EXPECT_EQ(copy.get_codec(96), codec_id::g722);
    EXPECT_EQ(copy.codec_list, (std::vector<int>{codec_id::g722, codec_id::pcmu}));
}

TEST_F(codec_table_test, preference_list_from_the_setting)
{
    struct case_ {
        const char* setting;
        std::vector<int> list;
    };
    const case_ cases[] = {
        // The default: "2" has no static payload type and drops out.
        {"0 8 9 18 2 3", {2, 3, 6, 7, 4, 1}},
        {"", {1}},
        {" \t\r\n", {1}},
        {"\t 8  \r\n", {3, 1}},
        {"gsm\t18   ulaw", {4, 7, 2, 1}},
        // Duplicates stay; an unknown word is linear audio.
        {"0 0 foo pcma", {2, 2, 0, 3, 1}},
        {"PCMU/8000", {0, 1}},
        {"101", {1, 1}},
        {"-5 77 g729A", {7, 1}},
    };
    for (const case_& c : cases) {
        set_engine_setting(setting::codec_preference, c.setting);
        mutex_guard engine(srv_run_mutex);
        init_codec_preference();
        EXPECT_EQ(codec_preference, c.list) << '"' << c.setting << '"';
        EXPECT_EQ(default_codec_map.codec_list, c.list);
    }
    set_engine_setting(setting::codec_preference, "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
