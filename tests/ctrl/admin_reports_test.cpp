// The engine's reports for the administrators as they reach the control
// half: AdminEmail by the setting its type names, in any letter case, and
// its counters; BlackListAdr into the access list and its row; a rejected
// certificate filed once per subject and type.
#include "ctrl/admin_reports.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/xml/soap_envelope.h"
#include "ctrl/engine_link.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/mutex.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

void deliver(const std::string& body) REQUIRES(ctrl_run_mutex)
{
    vantrel_soap_dispatch(soap_envelope(value_of(body)));
}

int notices(const system_log_capture& log, const std::string& part)
{
    int count = 0;
    for (const auto& entry : log.entries())
        if (text_of(entry.text).find(part) != std::string::npos) count++;
    return count;
}

TEST(admin_email, the_type_names_a_setting_in_any_case_and_the_media_audit_is_counted)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::email_rtp_timeout, str("true"));
    set_registry_value(setting::email_call_timeout, str("false"));
    system_log_capture log({log_category::EMAIL});
    const int rtp_before = rtp_timeout_reports();
    const int call_before = call_timeout_reports();

    deliver("<sns:AdminEmail><Type>EMAIL_RTP_TIMEOUT</Type><Domain>0</Domain><Subject>RTP timeout</Subject>"
            "<Body>call 7</Body></sns:AdminEmail>");
    // The setting says nobody is told; the report still counts.
    deliver("<sns:AdminEmail><Type>email_call_timeout</Type><Domain>0</Domain><Subject>Unconnected call</Subject>"
            "</sns:AdminEmail>");
    // No subject, and a type that is no setting: ignored.
    deliver("<sns:AdminEmail><Type>email_rtp_timeout</Type><Domain>0</Domain></sns:AdminEmail>");
    deliver("<sns:AdminEmail><Type>email_nothing</Type><Domain>0</Domain><Subject>x</Subject></sns:AdminEmail>");

    EXPECT_EQ(notices(log, "(email_rtp_timeout): RTP timeout\ncall 7"), 1);
    EXPECT_EQ(notices(log, "Unconnected call"), 0);
    EXPECT_EQ(rtp_timeout_reports() - rtp_before, 1);
    EXPECT_EQ(call_timeout_reports() - call_before, 1);
}

struct black_list_case {
    const char* address;
    const char* mask;
    ip_port source;
};

TEST(black_list_adr, files_the_address_with_its_mask_once_per_address_and_reason)
{
    mutex_guard control(ctrl_run_mutex);
    accesslist.clear();
    bw_clear_all();
    set_registry_value(setting::email_blacklist_ip, str("true"));
    set_registry_value(setting::blacklist_attempts, str("10"));
    const black_list_case cases[] = {
        {"192.0.2.7:5060", "48", ip_port(parse_ip_address(str("192.0.2.7")), 5060)},
        {"[2001:db8::7]:5061", "144", ip_port(parse_ip_address(str("2001:db8::7")), 5061)},
    };
    for (const black_list_case& c : cases) {
        for (const char* expires : {"3600", "89"}) {
            set_registry_value(setting::blacklist_expires, str(expires));
            system_log_capture log({log_category::APP, log_category::EMAIL});
            deliver(std::string("<sns:BlackListAdr><Adr>") + c.address +
                    "</Adr><State>true</State><Reason>1</Reason><Body>REGISTER ...</Body></sns:BlackListAdr>");
            const std::string minutes = std::string(expires) == "3600" ? "60" : "1";
            EXPECT_EQ(notices(log, std::string("The IP address ") + c.address + " has been blacklisted for " +
                                       minutes + " minutes because there were 10 unsuccessful authentication "
                                                 "attempts (1)."),
                      2)
                << c.address;  // the log line and the notice
        }
        const int row = accesslist.find(accesslist_col::adr, value_of(c.address));
        ASSERT_NE(row, 0) << c.address;
        EXPECT_EQ(text_of(accesslist.get(row, accesslist_col::mask)), c.mask);
        EXPECT_EQ(text_of(accesslist.get(row, accesslist_col::type)), "false");
        EXPECT_EQ(text_of(accesslist.get(row, accesslist_col::reason)), "1");
        EXPECT_FALSE(bw_valid_source(c.source, 1)) << c.address;
    }
    // Two reports per address, one row each.
    EXPECT_EQ(accesslist.select().size(), 2u);

    // A cleared record, a state other than the "true" the engine writes, and
    // a report without its State: nothing.
    for (const char* state : {"<State>false</State>", "<State>no</State>", "<State>TRUE</State>", ""}) {
        deliver(std::string("<sns:BlackListAdr><Adr>198.51.100.1:5060</Adr>") + state +
                "<Reason>2</Reason></sns:BlackListAdr>");
    }
    EXPECT_EQ(accesslist.find(accesslist_col::adr, str("198.51.100.1:5060")), 0);
    accesslist.clear();
    bw_clear_all();
}

// The listing a report makes ends by itself, and so does its row: the
// keep-alive job deletes rows listed longer than blacklist_expires ago and
// withdraws their addresses; the administrator's rows, without a time, stay.
TEST(black_list_adr, rows_and_listings_end_after_blacklist_expires)
{
    mutex_guard control(ctrl_run_mutex);
    accesslist.clear();
    bw_clear_all();
    set_registry_value(setting::blacklist_expires, str("3600"));
    const ip_port phone(parse_ip_address(str("192.0.2.7")), 5060);
    const ip_port guesser(parse_ip_address(str("192.0.2.8")), 0);
    deliver("<sns:BlackListAdr><Adr>192.0.2.7:5060</Adr><State>true</State><Reason>1</Reason></sns:BlackListAdr>");
    deliver("<sns:BlackListAdr><Adr>192.0.2.8</Adr><State>true</State><Reason>1</Reason></sns:BlackListAdr>");
    const int kept = accesslist.add(false);
    accesslist.set(kept, accesslist_col::adr, str("192.0.2.9"), false);
    accesslist.set(kept, accesslist_col::mask, str("32"), false);
    accesslist.set(kept, accesslist_col::type, str("false"), true);
    EXPECT_FALSE(bw_valid_source(phone, 1));
    // The whole address: any port of it.
    EXPECT_FALSE(bw_valid_source(ip_port(guesser.address, 40000), 1));
    const int phone_row = accesslist.find(accesslist_col::adr, str("192.0.2.7:5060"));
    ASSERT_NE(phone_row, 0);
    const atimestamp listed(accesslist.get(phone_row, accesslist_col::expires));

    set_registry_value(setting::blacklist_expires, str("120"));
    atimestamp later = listed;
    expire_access_list_rows(later.add_seconds(100));
    EXPECT_EQ(accesslist.select().size(), 3u);
    EXPECT_FALSE(bw_valid_source(phone, 1));

    set_registry_value(setting::blacklist_expires, str("60"));
    {
        system_log_capture log({log_category::APP});
        expire_access_list_rows(later);
        EXPECT_EQ(notices(log, "The IP address 192.0.2.7:5060 is no longer blacklisted"), 1);
    }
    EXPECT_EQ(accesslist.select(), std::set<int>{kept});
    EXPECT_TRUE(bw_valid_source(phone, 1));
    EXPECT_TRUE(bw_valid_source(ip_port(guesser.address, 40000), 1));
    accesslist.clear();
    bw_clear_all();
    set_registry_value(setting::blacklist_expires, str());
}

TEST(rejected_certificate, is_filed_once_per_subject_and_type)
{
    mutex_guard control(ctrl_run_mutex);
    certificates.clear();
    const auto report = [](const char* subject, const char* type, const char* pem) REQUIRES(ctrl_run_mutex) {
        deliver(std::string("<sns:ReportRejectedCertificate><Subject>") + subject + "</Subject><Type>" + type +
                "</Type><Certificate>" + pem + "</Certificate></sns:ReportRejectedCertificate>");
    };
    report("a&amp;b.example", "rc", "---BEGIN CERTIFICATE---\r\nAAAA\r\n---END CERTIFICATE---\r\n");
    report("a&amp;b.example", "rc", "other");
    report("a&amp;b.example", "rs", "server");
    ASSERT_EQ(certificates.select().size(), 2u);
    const int client = certificates.find(certificates_col::subject, str("a&b.example"), certificates_col::type, str("rc"));
    ASSERT_NE(client, 0);
    EXPECT_EQ(text_of(certificates.get(client, certificates_col::public_)),
              "---BEGIN CERTIFICATE---\r\nAAAA\r\n---END CERTIFICATE---\r\n");
    EXPECT_EQ(text_of(certificates.get(client, certificates_col::private_)), "");
    certificates.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
