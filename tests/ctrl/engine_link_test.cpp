// The control half's end of the link: the Setting command as the builder
// writes it, and the dispatcher's word on what is no envelope.
#include "ctrl/engine_link.h"

#include <gtest/gtest.h>

#include <string>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "tests/support/str_test_util.h"

namespace {

bool logged(const std::string& text)
{
    bool found = false;
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries) found = found || text_of(entry.text) == text;
    log_mutex.unlock();
    return found;
}

class engine_link : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging_active = true;
        set_log_to_stderr(false);
        set_log_length(-1);
        set_log_level(log_category::SOAP, str("9"));
        clear_log();
    }
    void TearDown() override
    {
        set_log_level(log_category::SOAP, str("0"));
        clear_log();
    }
};

TEST_F(engine_link, the_dispatcher_reports_what_is_no_envelope)
{
    vantrel_soap_dispatch(str("<env:Envelope xmlns:env=\"e\"><env:Body><sns:TrunkStatus/></env:Body></env:Envelope>"));
    vantrel_soap_dispatch(str("<Envelope/>"));
    EXPECT_FALSE(logged("SOAP: Unrecognized type env:Envelope, expect envelope"));
    vantrel_soap_dispatch(str("<?xml version=\"1.0\"?><sns:Setting/>"));
    EXPECT_TRUE(logged("SOAP: Unrecognized type sns:Setting, expect envelope"));
    vantrel_soap_dispatch(str(""));
    EXPECT_TRUE(logged("SOAP: Unrecognized type , expect envelope"));
}

TEST_F(engine_link, setting_writes_are_recorded_as_setting_commands)
{
    clear_srv_queue();
    send_setting(str("ip_http_port"), str("8080"));
    send_setting(str("app_product"), str("A & <B>"));
    ASSERT_EQ(srv_queue_size(), 2);
    EXPECT_EQ(text_of(srv_queue_text(0)),
              "<sns:Setting><Name>ip_http_port</Name><Value>8080</Value></sns:Setting>");
    EXPECT_EQ(text_of(srv_queue_text(1)),
              "<sns:Setting><Name>app_product</Name><Value>A &amp; &lt;B&gt;</Value></sns:Setting>");
    EXPECT_EQ(text_of(srv_queue_text(2)), "");
    clear_srv_queue();
}

}  // namespace
