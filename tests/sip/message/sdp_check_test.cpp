// The check of received session descriptions: a table of descriptions that
// cannot be taken, each with what is found wrong, beside well-formed ones
// that must pass.
#include "sip/message/sdp_check.h"

#include <gtest/gtest.h>

#include <string>

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string formats(int count)
{
    std::string text;
    for (int i = 0; i < count; i++) text += " " + std::to_string(i % 128);
    return text;
}

TEST(sdp_check, descriptions_that_cannot_be_taken_are_named_and_good_ones_pass)
{
    const std::string head = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\n";
    const struct {
        const char* name;
        std::string text;
        const char* fault;
    } cases[] = {
        {"plain offer", head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 8 101\r\n", ""},
        {"host name", head + "c=IN IP4 media.example.com\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", ""},
        {"IPv6", head + "c=IN IP6 2001:db8::5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", ""},
        {"multicast with ttl", head + "c=IN IP4 224.2.1.1/127\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", ""},
        {"IPv6 session, IPv4 media", head + "c=IN IP6 ::1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 10.0.0.1\r\n",
         ""},
        {"refused stream and T.38",
         head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\nm=image 4002 udptl t38\r\n", ""},
        {"128 payload types", head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP" + formats(128) + "\r\n",
         ""},
        {"no media line", head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\n", "no media line"},
        {"address that does not parse", head + "c=IN IP4 999.1.1.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",
         "session connection line does not parse"},
        {"c= without an address", head + "c=IN\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",
         "session connection line does not parse"},
        {"IPv6 family naming an IPv4 address", head + "c=IN IP6 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",
         "session connection line does not parse"},
        {"IPv4 family naming an IPv6 address", head + "c=IN IP4 ::1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",
         "session connection line does not parse"},
        {"control bytes in a host name", head + "c=IN IP4 a\x1b[2Jb\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",
         "session connection line does not parse"},
        {"media c= that does not parse",
         head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 1.2.3\r\n",
         "media connection line does not parse"},
        {"port out of range", head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 99999 RTP/AVP 0\r\n",
         "media port does not parse"},
        {"port that is no number", head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio x RTP/AVP 0\r\n",
         "media port does not parse"},
        {"10,000 payload types",
         head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP" + formats(10000) + "\r\n",
         "too many payload types"},
        {"payload type 128", head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 128\r\n",
         "payload type does not parse"},
        {"payload type name", head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/SAVP PCMU\r\n",
         "payload type does not parse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const str fault = sdp_fault(sdp(str(c.text.c_str())));
        EXPECT_EQ(std::string(fault.get_chars(), fault.length()), c.fault);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
