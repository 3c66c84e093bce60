// Feature events: the CSTA documents of do-not-disturb and the three
// forwardings, one alone or several as multipart/mixed in a fixed order,
// the ring count, escaped values (checked by xmllint), and no body for an
// account that is no extension.
#include "pbx/presence/feature_event_bodies.h"

#include <gtest/gtest.h>

#include "core/text/mime_bodies.h"
#include "tests/pbx/presence/delivery_test_util.h"
#include "tests/support/xml_lint.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const csta = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

class feature_events : public delivery_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        delivery_fixture::SetUp();
        add_watcher(carl, "as-feature-event", "sip:41@192.0.2.7", "sub-fe");
    }
    void set_extension(extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(carl, users_col::id).to_int(), column, str(value), false);
    }
    // The documents of the one NOTIFY sent: the body alone, or the parts of
    // a multipart body without their part headers.
    std::vector<std::string> sent_documents(std::string& type)
    {
        const auto sent = take_notifies();
        if (sent.size() != 1) return {"sent " + std::to_string(sent.size()) + " NOTIFYs"};
        EXPECT_EQ(sent[0].event, "as-feature-event");
        type = sent[0].type;
        const std::string prefix = "multipart/mixed;boundary=\"";
        if (type.rfind(prefix, 0) != 0) return {sent[0].body};
        const std::string boundary = type.substr(prefix.size(), type.size() - prefix.size() - 1);
        EXPECT_EQ(sent[0].body.rfind("This is a multi-part message in MIME format.\r\n\r\n--" + boundary + "\r\n", 0),
                  0u);
        EXPECT_TRUE(sent[0].body.ends_with("--" + boundary + "--\r\n"));
        std::vector<std::string> documents;
        for (const str& part : split_mime_parts(str(sent[0].body.c_str()), str(boundary.c_str()))) {
            std::string text = text_of(part);
            if (text.rfind("This is a multi-part message", 0) == 0) continue;
            const std::string head = "Content-Type: application/x-as-feature-event+xml\r\n\r\n";
            if (text.rfind(head, 0) != 0) {
                ADD_FAILURE() << "part without its Content-Type line: " << text;
                continue;
            }
            text = text.substr(head.size());
            // The CR LF that mime_add_content puts after the content.
            documents.push_back(text.substr(0, text.size() - 2));
        }
        return documents;
    }
};

TEST_F(feature_events, a_new_subscription_gets_all_four_features_in_order)
{
    set_extension(extensions_col::cfb, "200");
    set_extension(extensions_col::cfn, "300");
    set_extension(extensions_col::cfn_timeout, "20");
    send_feature_event(carl, true, true, true, true, 0);
    std::string type;
    const auto documents = sent_documents(type);
    ASSERT_EQ(documents.size(), 4u) << (documents.empty() ? std::string() : documents[0]);
    const std::string device = "<device>41@pbx.example.test</device>\r\n";
    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    EXPECT_EQ(documents[0], head + "<DoNotDisturbEvent xmlns=\"" + csta + "\">\r\n" + device +
                                "<doNotDisturbOn>false</doNotDisturbOn>\r\n</DoNotDisturbEvent>\r\n");
    EXPECT_EQ(documents[1], head + "<ForwardingEvent xmlns=\"" + csta + "\">\r\n" + device +
                                "<forwardingType>forwardImmediate</forwardingType>\r\n"
                                "<forwardStatus>false</forwardStatus>\r\n<forwardTo></forwardTo>\r\n"
                                "</ForwardingEvent>\r\n");
    EXPECT_EQ(documents[2], head + "<ForwardingEvent xmlns=\"" + csta + "\">\r\n" + device +
                                "<forwardingType>forwardBusy</forwardingType>\r\n"
                                "<forwardStatus>true</forwardStatus>\r\n<forwardTo>200</forwardTo>\r\n"
                                "</ForwardingEvent>\r\n");
    EXPECT_EQ(documents[3], head + "<ForwardingEvent xmlns=\"" + csta + "\">\r\n" + device +
                                "<forwardingType>forwardNoAns</forwardingType>\r\n"
                                "<forwardStatus>true</forwardStatus>\r\n<forwardTo>300</forwardTo>\r\n"
                                "<ringCount>4</ringCount>\r\n</ForwardingEvent>\r\n");
    for (const auto& document : documents) EXPECT_TRUE(xmllint_accepts(document)) << document;
}

TEST_F(feature_events, one_feature_is_sent_as_a_single_document)
{
    set_extension(extensions_col::dnd, "true");
    send_feature_event(carl, true, false, false, false, 0);
    std::string type;
    const auto documents = sent_documents(type);
    EXPECT_EQ(type, "application/x-as-feature-event+xml");
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_NE(documents[0].find("<DoNotDisturbEvent xmlns="), std::string::npos);
    EXPECT_NE(documents[0].find("<doNotDisturbOn>true</doNotDisturbOn>"), std::string::npos);
}

TEST_F(feature_events, targets_are_escaped_so_the_document_stays_well_formed)
{
    set_extension(extensions_col::cfa, "<&\"x\">");
    send_feature_event(carl, false, true, false, false, 0);
    std::string type;
    const auto documents = sent_documents(type);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_NE(documents[0].find("<forwardTo>&lt;&amp;&quot;x&quot;&gt;</forwardTo>"), std::string::npos)
        << documents[0];
    EXPECT_TRUE(xmllint_accepts(documents[0])) << documents[0];
}

TEST_F(feature_events, the_ring_count_comes_from_the_extension_else_the_domain)
{
    const struct {
        const char* own;
        const char* domain_value;
        int rings;
    } cases[] = {{"20", "", 4}, {"10", "30", 2}, {"0", "30", 0}, {"", "30", 6}, {"", "", 0}, {"", "soon", 0}};
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.own) + "/" + each.domain_value);
        set_extension(extensions_col::cfn_timeout, each.own);
        domains.set(domain, domains_col::cfn_timeout, str(each.domain_value), false);
        EXPECT_EQ(forward_ring_count(carl), each.rings);
    }
}

TEST_F(feature_events, nothing_is_sent_without_a_flag_or_for_another_account_type)
{
    send_feature_event(carl, false, false, false, false, 0);
    const int hunt = make_account(domain, {"500"}, "hunts");
    add_watcher(hunt, "as-feature-event", "sip:500@192.0.2.7", "sub-hunt");
    send_feature_event(hunt, true, true, true, true, 0);
    EXPECT_TRUE(take_notifies().empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
