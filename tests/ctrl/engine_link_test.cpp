// The control half's end of the link: the Setting command as the builder
// writes it, and the dispatcher's word on what is no envelope.
#include "ctrl/engine_link.h"

#include <gtest/gtest.h>

#include <string>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class engine_link : public ::testing::Test {
protected:
    system_log_capture log{{log_category::SOAP}};
};

TEST_F(engine_link, the_dispatcher_reports_what_is_no_envelope)
{
    mutex_guard control(ctrl_run_mutex);
    vantrel_soap_dispatch(str("<env:Envelope xmlns:env=\"e\"><env:Body><sns:TrunkStatus/></env:Body></env:Envelope>"));
    vantrel_soap_dispatch(str("<Envelope/>"));
    EXPECT_FALSE(log.has("SOAP: Unrecognized type env:Envelope, expect envelope"));
    vantrel_soap_dispatch(str("<?xml version=\"1.0\"?><sns:Setting/>"));
    EXPECT_TRUE(log.has("SOAP: Unrecognized type sns:Setting, expect envelope"));
    vantrel_soap_dispatch(str(""));
    EXPECT_TRUE(log.has("SOAP: Unrecognized type , expect envelope"));
}

TEST_F(engine_link, setting_writes_are_recorded_as_setting_commands)
{
    clear_srv_queue();
    send_setting(str("ip_http_port"), str("8080"));
    send_setting(str("app_product"), str("A & <B>"));
    ASSERT_EQ(srv_queue_size(), 2);
    EXPECT_EQ(srv_queue_text(0),
              soap_envelope(str("<sns:Setting><Name>ip_http_port</Name><Value>8080</Value></sns:Setting>")));
    EXPECT_EQ(srv_queue_text(1),
              soap_envelope(str("<sns:Setting><Name>app_product</Name><Value>A &amp; &lt;B&gt;</Value></sns:Setting>")));
    EXPECT_EQ(text_of(srv_queue_text(2)), "");
    clear_srv_queue();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
