// Dialog-info bodies: each element form against the text a phone parses,
// and whole documents through xmllint.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "pbx/presence/dialog_info.h"
#include "tests/pbx/presence/presence_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

blf_state entry_of(const char* state, int leg, const char* call_id, const char* direction, const char* from,
                   const char* to, const char* from_display = "", const char* to_display = "")
{
    blf_state entry;
    entry.state = str(state);
    entry.leg = leg;
    entry.call_id = str(call_id);
    entry.direction = str(direction);
    entry.from = str(from);
    entry.to = str(to);
    entry.from_display = str(from_display);
    entry.to_display = str(to_display);
    return entry;
}

// xmllint's verdict on the text: true when it parses as XML.
bool xmllint_accepts(const std::string& text)
{
    char path[] = "/tmp/dialog_info_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::ofstream(path) << text;
    const std::string command = std::string("xmllint --noout ") + path + " 2>/dev/null";
    const int status = system(command.c_str());
    unlink(path);
    return status == 0;
}

class dialog_bodies : public presence_fixture {};

TEST_F(dialog_bodies, elements_by_lamp_word)
{
    struct example {
        blf_state entry;
        const char* element;
    } examples[] = {
        // A call anna placed: From is the local party.
        {entry_of("on", 7, "abc", "initiator", "sip:40@d", "sip:41@d", "Anna", "Carl"),
         "<dialog id=\"7\" call-id=\"abc\" direction=\"initiator\"><state>confirmed</state>"
         "<local><identity display=\"Anna\">sip:40@d</identity><target uri=\"sip:40@d\"/></local>"
         "<remote><identity display=\"Carl\">sip:41@d</identity><target uri=\"sip:41@d\"/></remote></dialog>"},
        // A call to the watched account: From is remote.
        {entry_of("on", 8, "def", "recipient", "sip:41@d", "sip:40@d"),
         "<dialog id=\"8\" call-id=\"def\" direction=\"recipient\"><state>confirmed</state>"
         "<remote><identity display=\"\">sip:41@d</identity><target uri=\"sip:41@d\"/></remote>"
         "<local><identity display=\"\">sip:40@d</identity><target uri=\"sip:40@d\"/></local></dialog>"},
        // Do-not-disturb or an outside busy state: nothing but the lit lamp.
        {entry_of("on", 0, "", "", "", ""), "<dialog id=\"dummy\"><state>confirmed</state></dialog>"},
        // Parked and held calls are not to be rendered by the phone.
        {entry_of("park", 0, "p1", "recipient", "+1555", "sip:700@d"),
         "<dialog id=\"dummy\" call-id=\"p1\" direction=\"recipient\"><state>confirmed</state>"
         "<remote><identity display=\"\">+1555</identity><target uri=\"+1555\"><param pname=\"sip.rendering\" "
         "pval=\"no\"/></target></remote><local><identity display=\"\">sip:700@d</identity><target "
         "uri=\"sip:700@d\"><param pname=\"sip.rendering\" pval=\"no\"/></target></local></dialog>"},
        {entry_of("off", 3, "x", "initiator", "sip:1@d", "sip:2@d"), ""},
        {entry_of("", 3, "x", "initiator", "sip:1@d", "sip:2@d"), ""},
    };
    for (const example& e : examples) EXPECT_EQ(blf_dialog_xml(e.entry, domain), e.element) << e.element;
    EXPECT_NE(text_of(blf_dialog_xml(entry_of("hold", 4, "h", "initiator", "sip:1@d", "sip:2@d"), domain))
                  .find("<param pname=\"sip.rendering\" pval=\"no\"/>"),
              std::string::npos);
}

TEST_F(dialog_bodies, a_ringing_call_is_early_with_its_call_id_as_id_and_the_answering_account_as_local)
{
    const int call = make_party_call("alerting", carl, 0, "\"Bob\" <sip:+1555@carrier>", "<sip:41@pbx.example.test>");
    blf_state ringing = entry_of("pickup", 9, "ring-1", "initiator", "sip:+1555@carrier", "sip:41@pbx.example.test", "Bob");
    ringing.cobj = call;
    EXPECT_EQ(blf_dialog_xml(ringing, domain),
              "<dialog id=\"ring-1\" call-id=\"ring-1\" direction=\"recipient\"><state>early</state>"
              "<remote><identity display=\"Bob\">sip:+1555@carrier</identity><target uri=\"sip:+1555@carrier\"/></remote>"
              "<local><identity display=\"\">sip:41@pbx.example.test</identity><target "
              "uri=\"sip:41@pbx.example.test\"/></local></dialog>\r\n");
    cobjs.set(call, cobjs_col::ia, str(anna, 1), false);
    EXPECT_NE(text_of(blf_dialog_xml(ringing, domain)).find("<target uri=\"sip:40@pbx.example.test\"/></local>"),
              std::string::npos);
}

TEST_F(dialog_bodies, documents_stay_well_formed_whatever_the_parties_hold)
{
    EXPECT_EQ(dialog_info_document(1, str("sip:41@d"), str()),
              "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" "
              "state=\"full\" entity=\"sip:41@d\"></dialog-info>\r\n");

    const int call = make_party_call("alerting", carl, 0, "\"<&'\\\"\" <sip:1@c>", "<sip:41@pbx.example.test>");
    blf_state hostile = entry_of("pickup", 5, "a\"b<&>'", "recipient", "sip:x&y@c", "sip:41@d", "<&\"'>", "A&B");
    hostile.cobj = call;
    str dialogs = blf_dialog_xml(hostile, domain);
    for (const char* state : {"on", "park"}) {
        blf_state other = hostile;
        other.state = str(state);
        dialogs += blf_dialog_xml(other, domain);
    }
    const std::string document = text_of(dialog_info_document(2, str("sip:a&b@d"), dialogs));
    EXPECT_TRUE(xmllint_accepts(document)) << document;
    EXPECT_EQ(document.find("<&"), std::string::npos);
    EXPECT_NE(document.find("display=\"&lt;&amp;&quot;&apos;&gt;\""), std::string::npos) << document;
    EXPECT_NE(document.find("call-id=\"a&quot;b&lt;&amp;&gt;&apos;\""), std::string::npos) << document;
    EXPECT_NE(document.find("entity=\"sip:a&amp;b@d\""), std::string::npos);

    // A caller's quoted display name may carry a control byte, which XML
    // cannot hold even escaped.
    const int controlled = make_party_call("alerting", carl, 0, "\"Bob\\\x01\" <sip:1@c>", "<sip:41@pbx.example.test>");
    const blf_state entry = call_blf_state(controlled, carl);
    EXPECT_EQ(entry.from_display, "Bob");
    const std::string with_control =
        text_of(dialog_info_document(3, str("sip:41@d"), blf_dialog_xml(entry, domain)));
    EXPECT_TRUE(xmllint_accepts(with_control)) << with_control;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
