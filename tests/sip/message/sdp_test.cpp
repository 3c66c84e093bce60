// Session descriptions: parsing (single values, sections, directions, line
// ends), the accessors, clearing, writing with and without SDES keys, and
// comparison, with the RFC 4566 and RFC 3264 examples and IPv6 addresses.
#include "sip/message/sdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace VANTREL_TEST_FILE_ID {

namespace {

// The examples are written with "\n" for readability; SDP on the wire ends
// its lines in CR LF.
str crlf(const char* text)
{
    str result;
    for (const char* p = text; *p; p++) {
        if (*p == '\n') result.append('\r');
        result.append(*p);
    }
    return result;
}

// What the message writer does to the family placeholder for a destination.
str with_family(const str& text, const char* family)
{
    std::string s(text.get_chars(), size_t(text.length()));
    const std::string placeholder = "{x-pre-ipv}";
    for (size_t at = s.find(placeholder); at != std::string::npos; at = s.find(placeholder, at))
        s.replace(at, placeholder.size(), family);
    return str(s.data(), int(s.size()));
}

std::vector<str> strs(std::initializer_list<const char*> items)
{
    std::vector<str> result;
    for (const char* item : items) result.push_back(str(item));
    return result;
}

// ---- parsing -----------------------------------------------------------------

TEST(sdp_parse, origin_fields)
{
    struct row {
        const char* text;
        const char *user, *id, *version, *address;
    };
    const row rows[] = {
        {"o=- 42 43 IN IP4 192.0.2.1\r\n", "-", "42", "43", "192.0.2.1"},
        {"o=alice 7\r\n", "alice", "7", "", ""},
        {"o=\r\n", "", "", "", ""},
        {"s=x\r\n", "", "", "", ""},
        // Runs of blanks separate fields; IPv6 origin (RFC 4566 IP6).
        {"o=bob  7   8 IN IP6 2001:db8::20\r\n", "bob", "7", "8", "2001:db8::20"},
        // The letter is matched ignoring case; the first origin line counts.
        {"O=up 1 2 IN IP4 h1\r\no=low 3 4 IN IP4 h2\r\n", "up", "1", "2", "h1"},
        // A line end followed by a blank continues the line.
        {"o=- 1\r\n 2 IN IP4 h\r\n", "-", "1", "2", "h"},
        // An origin inside a media section still counts.
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\no=late 5 6 IN IP4 h\r\n", "late", "5", "6", "h"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        sdp d{str(r.text)};
        EXPECT_EQ(d.user, r.user);
        EXPECT_EQ(d.session_id, r.id);
        EXPECT_EQ(d.session_version, r.version);
        EXPECT_EQ(d.origin_address, r.address);
    }
}

TEST(sdp_parse, session_values_and_connection)
{
    struct row {
        const char* text;
        const char *name, *timing, *bandwidth, *connection;
    };
    const row rows[] = {
        {"s=Talk \r\nt=0 0\r\nb=AS:64\r\nc=IN IP4 192.0.2.7\r\n", "Talk ", "0 0", "AS:64", "192.0.2.7"},
        // Multicast with a TTL keeps the suffix; IPv6 connection (RFC 4566 IP6).
        {"c=IN IP4 224.2.17.12/127\r\n", "", "", "", "224.2.17.12/127"},
        {"c=IN IP6 2001:db8::1\r\n", "", "", "", "2001:db8::1"},
        // Values of the first such line anywhere, a media section's included.
        {"s=-\r\nm=audio 1 RTP/AVP 0\r\nb=TIAS:64000\r\nc=IN IP4 192.0.2.7\r\n", "-", "", "TIAS:64000",
         "192.0.2.7"},
        {"c=IN IP4\r\n", "", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        sdp d{str(r.text)};
        EXPECT_EQ(d.session_name, r.name);
        EXPECT_EQ(d.timing, r.timing);
        EXPECT_EQ(d.bandwidth, r.bandwidth);
        EXPECT_EQ(d.connection_address, r.connection);
        EXPECT_TRUE(d.type.empty());
    }
}

TEST(sdp_parse, connection_only_in_media_section_is_kept_there_too)
{
    sdp d{crlf("v=0\no=- 1 1 IN IP4 h\ns=-\nt=0 0\nm=audio 4000 RTP/AVP 0\nc=IN IP4 192.0.2.7\n")};
    EXPECT_EQ(d.connection_address, "192.0.2.7");
    ASSERT_EQ(d.m_lines.size(), 1u);
    EXPECT_EQ(d.m_lines[0].lines, strs({"c=IN IP4 192.0.2.7"}));
}

TEST(sdp_parse, directions)
{
    struct row {
        const char* text;
        std::vector<str> attributes;
        std::vector<const char*> directions; // per media section
        std::vector<std::vector<str>> lines;
    };
    const std::vector<row> rows = {
        // A session direction goes to the first section only, not to attributes.
        {"a=sendonly\r\nm=audio 1 RTP/AVP 0\r\nm=video 2 RTP/AVP 31\r\n",
         {},
         {"a=sendonly", ""},
         {{}, {}}},
        // The section's own line wins, a later one over an earlier one.
        {"a=sendonly\r\nm=audio 1 RTP/AVP 0\r\na=inactive\r\na=recvonly\r\n",
         {},
         {"a=recvonly"},
         {{}}},
        {"a=inactive\r\na=sendrecv\r\nm=audio 1 RTP/AVP 0\r\n", {}, {"a=sendrecv"}, {{}}},
        // Only the exact whole line is a direction: a trailing blank or other
        // case makes an ordinary attribute line.
        {"a=sendrecv \r\na=tool:x\r\nm=audio 1 RTP/AVP 0\r\na=sendrecv \r\na=SENDONLY\r\n",
         strs({"a=sendrecv ", "a=tool:x"}),
         {""},
         {strs({"a=sendrecv ", "a=SENDONLY"})}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        sdp d{str(r.text)};
        EXPECT_EQ(d.attributes, r.attributes);
        ASSERT_EQ(d.m_lines.size(), r.directions.size());
        for (size_t k = 0; k < r.directions.size(); k++) {
            EXPECT_EQ(d.m_lines[k].direction, r.directions[k]);
            EXPECT_EQ(d.m_lines[k].lines, r.lines[k]);
        }
    }
}

TEST(sdp_parse, media_line_fields_and_formats)
{
    struct row {
        const char* line;
        const char *media, *port, *protocol;
        std::vector<str> formats;
        bool no_media;
    };
    const std::vector<row> rows = {
        {"m=audio 49170 RTP/AVP 0 8  101", "audio", "49170", "RTP/AVP", strs({"0", "8", "101"}), false},
        {"m=audio 0 RTP/AVP", "audio", "0", "RTP/AVP", {}, true},
        {"m=audio 0 RTP/AVP   ", "audio", "0", "RTP/AVP", {}, true},
        {"m=video 49170/2 RTP/AVP 31", "video", "49170/2", "RTP/AVP", strs({"31"}), false},
        {"m=image 5000 udptl t38", "image", "5000", "udptl", strs({"t38"}), false},
        {"m=audio 9 UDP/TLS/RTP/SAVPF 111 0", "audio", "9", "UDP/TLS/RTP/SAVPF", strs({"111", "0"}), false},
        {"m=", "", "", "", {}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        sdp d{str(r.line)};
        ASSERT_EQ(d.m_lines.size(), 1u);
        const m_line& m = d.m_lines[0];
        EXPECT_EQ(m.media, r.media);
        EXPECT_EQ(m.port, r.port);
        EXPECT_EQ(m.protocol, r.protocol);
        EXPECT_EQ(m.formats, r.formats);
        EXPECT_EQ(d.no_media(), r.no_media);
    }
}

TEST(sdp_parse, no_media_only_looks_at_the_first_section)
{
    EXPECT_TRUE(sdp{str("v=0\r\n")}.no_media());
    EXPECT_FALSE(sdp{str("m=audio 1 RTP/AVP 0\r\nm=video 0 RTP/AVP\r\n")}.no_media());
    EXPECT_TRUE(sdp{str("m=video 0 RTP/AVP\r\nm=audio 1 RTP/AVP 0\r\n")}.no_media());
}

TEST(sdp_parse, line_ends_and_dropped_lines)
{
    // Every line-end form, an unterminated last line, empty lines, and
    // lines too short or without '=' as second byte (dropped in a section).
    const char* texts[] = {
        "v=0\r\na=x\r\nm=audio 1 RTP/AVP 0\r\nx\r\nab\r\n\r\ni=Call title\r\na=ptime:20",
        "v=0\na=x\nm=audio 1 RTP/AVP 0\nx\nab\n\ni=Call title\na=ptime:20\n",
        "v=0\ra=x\rm=audio 1 RTP/AVP 0\rx\rab\r\ri=Call title\ra=ptime:20\r",
        "v=0\n\ra=x\n\rm=audio 1 RTP/AVP 0\n\rx\n\rab\n\r\n\ri=Call title\n\ra=ptime:20\n\r",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        sdp d{str(text)};
        EXPECT_EQ(d.attributes, strs({"a=x"}));
        ASSERT_EQ(d.m_lines.size(), 1u);
        EXPECT_EQ(d.m_lines[0].formats, strs({"0"}));
        EXPECT_EQ(d.m_lines[0].lines, strs({"i=Call title", "a=ptime:20"}));
    }
}

TEST(sdp_parse, text_without_media_sections)
{
    for (const char* text : {"v=0\r\na=sendonly\r\na=tool:x\r\nt=0 0\r\n", "v=0\r\na=sendonly\r\na=tool:x\r\nt=0 0"}) {
        SCOPED_TRACE(text);
        sdp d{str(text)};
        EXPECT_TRUE(d.m_lines.empty());
        EXPECT_TRUE(d.no_media());
        EXPECT_EQ(d.timing, "0 0");
        // The direction has no section to go to and is not an attribute.
        EXPECT_EQ(d.attributes, strs({"a=tool:x"}));
    }
    sdp empty{str()};
    EXPECT_TRUE(empty.m_lines.empty());
    EXPECT_TRUE(empty.user.empty());
    EXPECT_TRUE(empty.timing.empty());
}

TEST(sdp_parse, parsing_again_replaces_everything)
{
    sdp d{crlf("a=one\nm=audio 1 RTP/AVP 0\n")};
    d.type = s_offer;
    d.parse(crlf("o=x 1 2 IN IP4 h\na=two\n"));
    EXPECT_TRUE(d.type.empty());
    EXPECT_EQ(d.user, "x");
    EXPECT_EQ(d.attributes, strs({"a=two"}));
    EXPECT_TRUE(d.m_lines.empty());
}

// ---- accessors ---------------------------------------------------------------

TEST(sdp_accessors, attributes_by_exact_name)
{
    sdp d{crlf("a=ice-ufrag:sess\n"
               "a=ice-pwd::colons\n"
               "a=\n"
               "a=flag\n"
               "m=audio 1 RTP/AVP 0\n"
               "a=ice-ufrag:media\n"
               "a=Ice-Pwd:upper\n"
               "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAA\n"
               "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:BBBB\n")};
    EXPECT_EQ(d.get_attribute("ice-ufrag"), "sess");
    // Further colons right after the first are skipped.
    EXPECT_EQ(d.get_attribute("ice-pwd"), "colons");
    EXPECT_EQ(d.get_attribute("flag"), "");
    EXPECT_EQ(d.get_attribute("missing"), "");
    EXPECT_EQ(d.get_attribute(""), ""); // "a=" alone is no attribute line
    const m_line& m = d.m_lines[0];
    EXPECT_EQ(m.get_attribute("ice-ufrag"), "media");
    EXPECT_EQ(m.get_attribute("ice-pwd"), ""); // names are case-sensitive
    EXPECT_EQ(m.get_attributes("crypto"),
              strs({"1 AES_CM_128_HMAC_SHA1_80 inline:AAAA", "2 AES_CM_128_HMAC_SHA1_32 inline:BBBB"}));
    EXPECT_TRUE(m.get_attributes("fmtp").empty());
}

TEST(sdp_accessors, rtpmap_and_ptime)
{
    sdp d{crlf("m=audio 1 RTP/AVP 0 8\n"
               "a=rtpmap:0 PCMU/8000\n"
               "a=rtpmap:8 PCMA/8000\n"
               "a=ptime:20\n"
               "a=ptime:30\n")};
    m_line& m = d.m_lines[0];
    EXPECT_EQ(m.get_attribute("rtpmap"), "0 PCMU/8000");
    EXPECT_EQ(m.get_attributes("rtpmap"), strs({"0 PCMU/8000", "8 PCMA/8000"}));
    EXPECT_EQ(m.get_rtpmap(8), "8 PCMA/8000");
    EXPECT_EQ(m.get_rtpmap(0), "0 PCMU/8000");
    EXPECT_EQ(m.get_rtpmap(101), "");
    EXPECT_EQ(m.get_ptime(), "20");
    m.remove_rtpmap(0);
    EXPECT_EQ(m.lines, strs({"a=rtpmap:8 PCMA/8000", "a=ptime:20", "a=ptime:30"}));
    m.remove_rtpmap(0); // none left: nothing changes
    EXPECT_EQ(m.lines.size(), 3u);
}

TEST(sdp_accessors, rtpmap_payload_numbers_are_read_safely)
{
    // A payload type that wraps around in 32 bits (2^32 + 8) must not pass
    // for 8, and a value without digits must not pass for 0.
    m_line m;
    m.lines = strs({"a=rtpmap:4294967304 evil/8000", "a=rtpmap:abc x/8000", "a=rtpmap:99999999999999999999 y/1",
                    "a=rtpmap:  08 PCMA/8000", "a=rtpmap:0/x z/1"});
    EXPECT_EQ(m.get_rtpmap(8), "  08 PCMA/8000");
    EXPECT_EQ(m.get_rtpmap(0), "0/x z/1");
    EXPECT_EQ(m.get_rtpmap(2147483647), "");
    m.remove_rtpmap(0);
    EXPECT_EQ(m.lines.size(), 4u);
    EXPECT_EQ(m.lines.back(), "a=rtpmap:  08 PCMA/8000");
}

TEST(sdp_accessors, audio_direction_and_ports)
{
    sdp none{crlf("m=video 5000 RTP/AVP 31\n")};
    EXPECT_EQ(none.get_audio_direction(), "sendrecv");
    EXPECT_EQ(none.get_port("video"), "5000");
    EXPECT_EQ(none.get_port("audio"), "");

    sdp d{crlf("m=video 5000 RTP/AVP 31\na=sendonly\nm=audio 4000 RTP/AVP 0\nm=audio 4002 RTP/AVP 0\na=inactive\n")};
    EXPECT_EQ(d.get_audio_direction(), ""); // first audio section has none
    EXPECT_EQ(d.get_port("audio"), "4000");
    d.set_audio_direction("sendonly");
    EXPECT_EQ(d.m_lines[0].direction, "a=sendonly"); // video, its own
    EXPECT_EQ(d.m_lines[1].direction, "a=sendonly");
    EXPECT_EQ(d.m_lines[2].direction, "a=sendonly");
    d.set_audio_direction("sendrecv");
    EXPECT_EQ(d.get_audio_direction(), "sendrecv");
    EXPECT_EQ(d.m_lines[0].direction, "a=sendonly");
}

TEST(sdp_clear, fresh_description)
{
    sdp d{crlf("o=x 1 2 IN IP4 h\ns=Name\nb=AS:1\nc=IN IP4 h\na=x\nm=audio 1 RTP/AVP 0\n")};
    d.type = s_answer;
    d.clear();
    EXPECT_TRUE(d.type.empty());
    EXPECT_EQ(d.user, "-");
    EXPECT_EQ(d.session_name, "-");
    EXPECT_EQ(d.timing, "0 0");
    EXPECT_TRUE(d.origin_address.empty());
    EXPECT_TRUE(d.bandwidth.empty());
    EXPECT_TRUE(d.connection_address.empty());
    EXPECT_TRUE(d.attributes.empty());
    EXPECT_TRUE(d.m_lines.empty());
    EXPECT_TRUE(d.session_id.is_number());
    EXPECT_GE(d.session_id.to_int(), 0);
    EXPECT_NE(d.session_id[0], '-');
    EXPECT_EQ(d.session_version, d.session_id);
    EXPECT_EQ(str(d.session_id.to_int(), 0), d.session_id); // plain decimal

    sdp fresh;
    EXPECT_EQ(fresh.user, "-");
    EXPECT_EQ(fresh.session_version, fresh.session_id);
}

// ---- writing -----------------------------------------------------------------

TEST(sdp_write, fresh_description_is_five_lines)
{
    sdp d;
    const str id = d.session_id;
    const str expected = str("v=0\r\no=- ") + id + str(" ") + id +
                         str(" IN {x-pre-ipv} \r\ns=-\r\nc=IN {x-pre-ipv} \r\nt=0 0\r\n");
    EXPECT_EQ(d.serialize(false), expected);
    EXPECT_EQ(d.serialize(true), expected);
}

TEST(sdp_write, bandwidth_sits_between_connection_and_timing)
{
    sdp d;
    d.session_id = d.session_version = "1";
    d.bandwidth = "AS:64";
    EXPECT_EQ(d.serialize(false),
              crlf("v=0\no=- 1 1 IN {x-pre-ipv} \ns=-\nc=IN {x-pre-ipv} \nb=AS:64\nt=0 0\n"));
}

TEST(sdp_write, media_port_local_description)
{
    // As the media port sets up its local description.
    sdp d;
    d.session_id = d.session_version = "1804289383";
    d.origin_address = d.connection_address = "{x-pre-adrs}";
    m_line audio;
    audio.media = "audio";
    audio.port = "{x-pre-lport}";
    audio.protocol = "RTP/AVP";
    audio.formats = strs({"0", "8", "101"});
    audio.lines = strs({"a=rtpmap:0 PCMU/8000", "a=rtpmap:8 PCMA/8000", "a=rtpmap:101 telephone-event/8000",
                        "a=fmtp:101 0-15", "a=sendrecv"});
    audio.direction = s_a_sendrecv;
    d.m_lines.push_back(audio);
    EXPECT_EQ(d.serialize(false), crlf("v=0\n"
                                       "o=- 1804289383 1804289383 IN {x-pre-ipv} {x-pre-adrs}\n"
                                       "s=-\n"
                                       "c=IN {x-pre-ipv} {x-pre-adrs}\n"
                                       "t=0 0\n"
                                       "m=audio {x-pre-lport} RTP/AVP 0 8 101\n"
                                       "a=rtpmap:0 PCMU/8000\n"
                                       "a=rtpmap:8 PCMA/8000\n"
                                       "a=rtpmap:101 telephone-event/8000\n"
                                       "a=fmtp:101 0-15\n"
                                       "a=sendrecv\n"));
}

TEST(sdp_write, keys_and_secure_profile)
{
    const char* key = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    struct row {
        const char* protocol;
        std::vector<str> lines;
        bool keep_crypto;
        const char* written; // the whole media section
    };
    const std::vector<row> rows = {
        {"RTP/SAVP", strs({key, "a=ptime:20"}), true,
         "m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
         "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\na=ptime:20\r\n"},
        {"RTP/SAVP", strs({key, "a=ptime:20"}), false, "m=audio 4000 RTP/AVP 0\r\na=ptime:20\r\n"},
        {"RTP/SAVP", strs({"a=ptime:20"}), true, "m=audio 4000 RTP/AVP 0\r\na=ptime:20\r\n"},
        {"RTP/SAVP", strs({"a=ptime:20"}), false, "m=audio 4000 RTP/AVP 0\r\na=ptime:20\r\n"},
        // RTP/AVP with a key line goes out as RTP/AVP either way; the key
        // line itself only with keep_crypto.
        {"RTP/AVP", strs({key}), true,
         "m=audio 4000 RTP/AVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
         "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"},
        // The bare "a=crypto" counts as a key line; "a=cryptox" does not.
        {"RTP/SAVP", strs({"a=crypto"}), true, "m=audio 4000 RTP/SAVP 0\r\na=crypto\r\n"},
        {"RTP/SAVP", strs({"a=crypto"}), false, "m=audio 4000 RTP/AVP 0\r\n"},
        {"RTP/SAVP", strs({"a=cryptox:1 y"}), true, "m=audio 4000 RTP/AVP 0\r\na=cryptox:1 y\r\n"},
        {"RTP/SAVP", strs({"a=cryptox:1 y"}), false, "m=audio 4000 RTP/AVP 0\r\na=cryptox:1 y\r\n"},
        // Other profiles are written as stored; their keys still need keep_crypto.
        {"RTP/SAVPF", strs({"a=crypto:1 x"}), false, "m=audio 4000 RTP/SAVPF 0\r\n"},
        {"RTP/SAVPF", strs({"a=crypto:1 x"}), true, "m=audio 4000 RTP/SAVPF 0\r\na=crypto:1 x\r\n"},
        {"udptl", {}, false, "m=audio 4000 udptl 0\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.protocol) + (r.keep_crypto ? " keep" : " drop"));
        sdp d;
        d.session_id = d.session_version = "1";
        m_line m;
        m.media = "audio";
        m.port = "4000";
        m.protocol = r.protocol;
        m.formats = strs({"0"});
        m.lines = r.lines;
        d.m_lines.push_back(m);
        const str head = crlf("v=0\no=- 1 1 IN {x-pre-ipv} \ns=-\nc=IN {x-pre-ipv} \nt=0 0\n");
        EXPECT_EQ(d.serialize(r.keep_crypto), head + str(r.written));
    }
}

TEST(sdp_write, session_level_key_line_always_written)
{
    sdp d;
    d.session_id = d.session_version = "1";
    d.attributes = strs({"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY"});
    const str expected =
        crlf("v=0\no=- 1 1 IN {x-pre-ipv} \ns=-\nc=IN {x-pre-ipv} \nt=0 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\n");
    EXPECT_EQ(d.serialize(false), expected);
    EXPECT_EQ(d.serialize(true), expected);
}

TEST(sdp_write, empty_formats_and_empty_lists)
{
    sdp d;
    d.session_id = d.session_version = "1";
    m_line m;
    m.media = "audio";
    m.port = "0";
    m.protocol = "RTP/AVP";
    d.m_lines.push_back(m);
    EXPECT_EQ(d.serialize(false), crlf("v=0\no=- 1 1 IN {x-pre-ipv} \ns=-\nc=IN {x-pre-ipv} \nt=0 0\nm=audio 0 RTP/AVP 0\n"));
    // The writer leaves the description as it was.
    EXPECT_TRUE(d.m_lines[0].formats.empty());
}

TEST(sdp_write, parsed_text_written_back)
{
    sdp d{crlf("v=1\n"
               "o=- 5 6 IN IP4 192.0.2.1\n"
               "s=-\n"
               "t=0 0\n"
               "a=sendonly\n"
               "a=group:BUNDLE 0\n"
               "m=audio 4000 RTP/AVP 0\n"
               "c=IN IP4 192.0.2.9\n"
               "b=AS:80\n"
               "a=recvonly\n"
               "a=ptime:20\n")};
    // v=0 whatever was read; direction lines gone; "c=" and "b=" of the
    // section also stand at session level.
    EXPECT_EQ(d.serialize(true), crlf("v=0\n"
                                      "o=- 5 6 IN {x-pre-ipv} 192.0.2.1\n"
                                      "s=-\n"
                                      "c=IN {x-pre-ipv} 192.0.2.9\n"
                                      "b=AS:80\n"
                                      "t=0 0\n"
                                      "a=group:BUNDLE 0\n"
                                      "m=audio 4000 RTP/AVP 0\n"
                                      "c=IN IP4 192.0.2.9\n"
                                      "b=AS:80\n"
                                      "a=ptime:20\n"));
}

// ---- published examples ------------------------------------------------------

TEST(sdp_examples, rfc4566_section5)
{
    const str text = crlf("v=0\n"
                          "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\n"
                          "s=SDP Seminar\n"
                          "i=A Seminar on the session description protocol\n"
                          "u=http://www.example.com/seminars/sdp.pdf\n"
                          "e=j.doe@example.com (Jane Doe)\n"
                          "c=IN IP4 224.2.17.12/127\n"
                          "t=2873397496 2873404696\n"
                          "a=recvonly\n"
                          "m=audio 49170 RTP/AVP 0\n"
                          "m=video 51372 RTP/AVP 99\n"
                          "a=rtpmap:99 h263-1998/90000\n");
    sdp d{text};
    EXPECT_EQ(d.user, "jdoe");
    EXPECT_EQ(d.session_id, "2890844526");
    EXPECT_EQ(d.session_version, "2890842807");
    EXPECT_EQ(d.origin_address, "10.47.16.5");
    EXPECT_EQ(d.session_name, "SDP Seminar");
    EXPECT_EQ(d.connection_address, "224.2.17.12/127");
    EXPECT_EQ(d.timing, "2873397496 2873404696");
    EXPECT_TRUE(d.attributes.empty());
    ASSERT_EQ(d.m_lines.size(), 2u);
    EXPECT_EQ(d.m_lines[0].media, "audio");
    EXPECT_EQ(d.m_lines[0].port, "49170");
    EXPECT_EQ(d.m_lines[0].formats, strs({"0"}));
    EXPECT_EQ(d.m_lines[0].direction, "a=recvonly");
    EXPECT_EQ(d.get_audio_direction(), "recvonly");
    EXPECT_EQ(d.m_lines[1].direction, "");
    EXPECT_EQ(d.m_lines[1].get_rtpmap(99), "99 h263-1998/90000");
    EXPECT_EQ(d.get_port("video"), "51372");
    // i=, u= and e= are not kept at session level; the direction goes with
    // the first section and is not written.
    EXPECT_EQ(with_family(d.serialize(false), "IP4"), crlf("v=0\n"
                                                           "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\n"
                                                           "s=SDP Seminar\n"
                                                           "c=IN IP4 224.2.17.12/127\n"
                                                           "t=2873397496 2873404696\n"
                                                           "m=audio 49170 RTP/AVP 0\n"
                                                           "m=video 51372 RTP/AVP 99\n"
                                                           "a=rtpmap:99 h263-1998/90000\n"));
}

// RFC 3264 section 10.1: the offer, the answer rejecting one video stream,
// the new offer adding a receive-only audio stream, and its answer.
const char* const rfc3264_offer = "v=0\n"
                                  "o=alice 2890844526 2890844526 IN IP4 host.anywhere.com\n"
                                  "s=\n"
                                  "c=IN IP4 host.anywhere.com\n"
                                  "t=0 0\n"
                                  "m=audio 49170 RTP/AVP 0\n"
                                  "a=rtpmap:0 PCMU/8000\n"
                                  "m=video 51372 RTP/AVP 31\n"
                                  "a=rtpmap:31 H261/90000\n"
                                  "m=video 53000 RTP/AVP 32\n"
                                  "a=rtpmap:32 MPV/90000\n";
const char* const rfc3264_answer = "v=0\n"
                                   "o=bob 2890844730 2890844730 IN IP4 host.example.com\n"
                                   "s=\n"
                                   "c=IN IP4 host.example.com\n"
                                   "t=0 0\n"
                                   "m=audio 49920 RTP/AVP 0\n"
                                   "a=rtpmap:0 PCMU/8000\n"
                                   "m=video 0 RTP/AVP 31\n"
                                   "m=video 53000 RTP/AVP 32\n"
                                   "a=rtpmap:32 MPV/90000\n";
const char* const rfc3264_second_offer_head = "v=0\n"
                                              "o=bob 2890844730 2890844731 IN IP4 host.example.com\n"
                                              "s=\n"
                                              "c=IN IP4 host.example.com\n"
                                              "t=0 0\n"
                                              "m=audio 65422 RTP/AVP 0\n"
                                              "a=rtpmap:0 PCMU/8000\n"
                                              "m=video 0 RTP/AVP 31\n"
                                              "m=video 53000 RTP/AVP 32\n"
                                              "a=rtpmap:32 MPV/90000\n"
                                              "m=audio 51434 RTP/AVP 110\n"
                                              "a=rtpmap:110 telephone-events/8000\n";

TEST(sdp_examples, rfc3264_descriptions_written_back_byte_for_byte)
{
    for (const char* text : {rfc3264_offer, rfc3264_answer}) {
        SCOPED_TRACE(text);
        const str wire = crlf(text);
        sdp d{wire};
        EXPECT_EQ(with_family(d.serialize(false), "IP4"), wire);
        EXPECT_EQ(with_family(d.serialize(true), "IP4"), wire);
        // What was written parses to an equal description.
        EXPECT_TRUE(sdp{d.serialize(false)} == d);
    }
}

TEST(sdp_examples, rfc3264_fields)
{
    sdp answer{crlf(rfc3264_answer)};
    EXPECT_EQ(answer.user, "bob");
    EXPECT_EQ(answer.session_name, "");
    EXPECT_EQ(answer.connection_address, "host.example.com");
    ASSERT_EQ(answer.m_lines.size(), 3u);
    // The rejected stream: port 0, its format kept, no lines.
    EXPECT_EQ(answer.m_lines[1].port, "0");
    EXPECT_EQ(answer.m_lines[1].formats, strs({"31"}));
    EXPECT_TRUE(answer.m_lines[1].lines.empty());
    EXPECT_EQ(answer.m_lines[2].get_rtpmap(32), "32 MPV/90000");

    // The receive-only stream of the second offer: its direction is read
    // but not written back.
    sdp second{crlf((std::string(rfc3264_second_offer_head) + "a=recvonly\n").c_str())};
    ASSERT_EQ(second.m_lines.size(), 4u);
    EXPECT_EQ(second.m_lines[3].direction, "a=recvonly");
    EXPECT_EQ(second.m_lines[3].get_rtpmap(110), "110 telephone-events/8000");
    EXPECT_EQ(second.get_audio_direction(), ""); // the first audio stream has none
    EXPECT_EQ(with_family(second.serialize(false), "IP4"), crlf(rfc3264_second_offer_head));

    // Bob's new offer differs from his answer (port and version).
    EXPECT_TRUE(second != answer);
}

TEST(sdp_examples, ipv6_addresses)
{
    // IPv6 in the origin and connection lines (RFC 4566 IP6, as the IPv6
    // torture tests of RFC 5118 use them): the address is kept, the family
    // becomes the placeholder.
    const str v6 = crlf("v=0\n"
                        "o=assistant 971731711378798081 0 IN IP6 2001:db8::20\n"
                        "s=Live video feed\n"
                        "c=IN IP6 2001:db8::20\n"
                        "t=0 0\n"
                        "m=audio 6000 RTP/AVP 0\n"
                        "a=rtpmap:0 PCMU/8000\n");
    sdp d{v6};
    EXPECT_EQ(d.origin_address, "2001:db8::20");
    EXPECT_EQ(d.connection_address, "2001:db8::20");
    EXPECT_EQ(with_family(d.serialize(false), "IP6"), v6);

    // Both families in one description: IPv4 at session level, IPv6 for
    // one section. The section's line stays as received.
    sdp mixed{crlf("v=0\n"
                   "o=bob 280744730 28977631 IN IP4 192.0.2.5\n"
                   "s=\n"
                   "c=IN IP4 192.0.2.5\n"
                   "t=0 0\n"
                   "m=audio 22334 RTP/AVP 0\n"
                   "c=IN IP6 2001:db8::1\n"
                   "a=rtpmap:0 PCMU/8000\n")};
    EXPECT_EQ(mixed.connection_address, "192.0.2.5");
    EXPECT_EQ(mixed.m_lines[0].lines, strs({"c=IN IP6 2001:db8::1", "a=rtpmap:0 PCMU/8000"}));

    // Only the section has a connection line, with an IPv6 address.
    sdp section_only{crlf("o=- 1 1 IN IP6 ::1\nm=audio 1 RTP/AVP 0\nc=IN IP6 2001:db8:0:0:1::7\n")};
    EXPECT_EQ(section_only.origin_address, "::1");
    EXPECT_EQ(section_only.connection_address, "2001:db8:0:0:1::7");
}

// ---- comparison --------------------------------------------------------------

TEST(sdp_compare, equal_when_written_alike)
{
    const str text = crlf("v=0\no=- 7 7 IN IP4 h\ns=-\nc=IN IP4 h\nt=0 0\n"
                          "m=audio 4000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:K1\n"
                          "a=sendrecv\n");
    const sdp base{text};

    sdp other = base;
    other.type = s_offer;
    other.m_lines[0].direction = s_a_inactive;
    other.m_lines[0].lines[0] = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:K2";
    other.m_lines[0].protocol = "RTP/AVP";
    EXPECT_TRUE(base == other);
    EXPECT_FALSE(base != other);

    sdp newer = base;
    newer.session_version = "8";
    EXPECT_TRUE(base != newer);

    sdp more_lines = base;
    more_lines.m_lines[0].lines.push_back("a=ptime:20");
    EXPECT_TRUE(base != more_lines);

    sdp other_format = base;
    other_format.m_lines[0].formats[0] = "8";
    EXPECT_TRUE(base != other_format);

    // Copies are independent values.
    EXPECT_EQ(base.m_lines[0].lines.size(), 1u);
    EXPECT_EQ(base.m_lines[0].formats, strs({"0"}));
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
