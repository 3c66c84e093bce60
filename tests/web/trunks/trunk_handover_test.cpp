// The trunks table handed over to the engine: the SetupTrunk a row becomes
// (its domain's names, "+" numbers and codes, the elements left out when
// empty, every value escaped), the DeleteTrunk of a row without name, and
// the start's hand-over of every row with its status cleared.
#include "web/trunks/trunk_handover.h"

#include <gtest/gtest.h>

#include <string>

#include "ctrl/trunk_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "tests/support/link_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class trunk_handover_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear();
        trunks.set_callback(nullptr);
    }
    static void clear() REQUIRES(ctrl_run_mutex)
    {
        trunks.clear();
        domain_alias.clear();
        user_alias.clear();
        domains.clear();
        clear_srv_queue();
    }
    template <class C>
    static int row(typed_table<C>& target, std::initializer_list<std::pair<C, const char*>> values)
        REQUIRES(ctrl_run_mutex)
    {
        const int id = target.add(false);
        for (const auto& [column, value] : values) target.set(id, column, str(value), false);
        return id;
    }

    // Tests of the same binary declare the tables with their files: rows
    // written here stay out of the source tree.
    working_folder folder;
};

TEST_F(trunk_handover_test, a_row_becomes_one_setup_trunk_with_its_domains_names_and_numbers)
{
    mutex_guard control(ctrl_run_mutex);
    const int domain = row(domains, {{domains_col::country_code, "49"}, {domains_col::area_code, "0711"}});
    row(domain_alias, {{domain_alias_col::domain, "1"}, {domain_alias_col::name, "pbx.example"}});
    row(domain_alias, {{domain_alias_col::domain, "2"}, {domain_alias_col::name, "elsewhere.example"}});
    row(domain_alias, {{domain_alias_col::domain, "1"}, {domain_alias_col::name, "localhost"}});
    for (const char* name : {"+200", "alice", "+100", "+200"})
        row(user_alias, {{user_alias_col::domain, "1"}, {user_alias_col::name, name}});
    row(user_alias, {{user_alias_col::domain, "2"}, {user_alias_col::name, "+300"}});
    ASSERT_EQ(domain, 1);
    const int id = row(trunks, {{trunks_col::name, "Carrier <1>"},
                                {trunks_col::type, "register"},
                                {trunks_col::domain, " 1x"},
                                {trunks_col::reg_account, "4711"},
                                {trunks_col::reg_registrar, "sip.carrier.example"},
                                {trunks_col::reg_pass, "p&w"},
                                {trunks_col::rfcrtp, "true"},
                                {trunks_col::sip_port, "5062"},
                                {trunks_col::outbound_proxy, "sip:1.2.3.4;keepalive=crlf"},
                                {trunks_col::reg_keep, "30"}});

    const trunk_setup v = trunk_setup_values(id);
    EXPECT_EQ(v.domain, 1);
    EXPECT_EQ(text_of(v.domains), "pbx.example localhost");
    EXPECT_EQ(text_of(v.dids), "+100 +200");
    EXPECT_EQ(text_of(v.area_code), "711");
    EXPECT_EQ(text_of(v.country_code), "49");
    EXPECT_EQ(v.sip_port, 5062);

    setup_trunk(id);
    ASSERT_EQ(srv_queue_size(), 1);
    EXPECT_EQ(queued_command(0),
              "<sns:SetupTrunk><Domain>1</Domain><Name>" + std::to_string(id) +
                  "</Name><TrunkName>Carrier &lt;1&gt;</TrunkName><DisplayName></DisplayName><Type>register</Type>"
                  "<Account>4711</Account><Registrar>sip.carrier.example</Registrar><Username></Username>"
                  "<Password>p&amp;w</Password><OutboundProxy>sip:1.2.3.4;keepalive=crlf</OutboundProxy>"
                  "<Expires></Expires><Fraction></Fraction><Minimum></Minimum><Keepalive>30</Keepalive>"
                  "<RequestTimeout></RequestTimeout><RfcRtp>true</RfcRtp><AnalogTrunk></AnalogTrunk>"
                  "<SupportPrack></SupportPrack><DTMF></DTMF><UseUUID></UseUUID><UUID></UUID>"
                  "<InterOffice></InterOffice><Domains>pbx.example localhost</Domains><DID>+100 +200</DID>"
                  "<AreaCode>711</AreaCode><CountryCode>49</CountryCode><RtpBegin></RtpBegin><RtpEnd></RtpEnd>"
                  "<RtcpXr></RtcpXr><BehindNat></BehindNat><SipPort>5062</SipPort></sns:SetupTrunk>");
}

TEST_F(trunk_handover_test, values_that_depend_on_the_type_and_on_missing_rows)
{
    mutex_guard control(ctrl_run_mutex);
    // A gateway does not register, whatever account the row keeps; a domain
    // without row leaves names, numbers and codes empty; an area code of
    // "00" loses one zero.
    const int gateway = row(trunks, {{trunks_col::name, "gw"},
                                     {trunks_col::type, "gateway"},
                                     {trunks_col::reg_account, "4711"},
                                     {trunks_col::domain, "7"},
                                     {trunks_col::dir, "i"},
                                     {trunks_col::dis, "true"},
                                     {trunks_col::require, "x"},
                                     {trunks_col::aadr, "gw.example"},
                                     {trunks_col::cid_update, "pai"}});
    trunk_setup v = trunk_setup_values(gateway);
    EXPECT_EQ(text_of(v.account), "");
    EXPECT_EQ(v.domain, 7);
    EXPECT_EQ(text_of(v.domains), "");
    EXPECT_EQ(text_of(v.country_code), "");
    EXPECT_EQ(v.sip_port, 0);
    const std::string text = text_of(setup_trunk_command(v));
    for (const char* present : {"<Direction>i</Direction>", "<Disabled>true</Disabled>",
                                "<ProxyRequire>x</ProxyRequire>", "<Address>gw.example</Address>",
                                "<CidUpdate>pai</CidUpdate>"}) {
        EXPECT_NE(text.find(present), std::string::npos) << present;
    }

    row(domains, {{domains_col::area_code, "00"}});
    const int empty = row(trunks, {{trunks_col::name, "e"}, {trunks_col::domain, "1"}});
    v = trunk_setup_values(empty);
    EXPECT_EQ(text_of(v.area_code), "0");
    const std::string bare = text_of(setup_trunk_command(v));
    for (const char* absent : {"<Direction>", "<Disabled>", "<ProxyRequire>", "<Address>", "<CidUpdate>"}) {
        EXPECT_EQ(bare.find(absent), std::string::npos) << absent;
    }
    EXPECT_NE(bare.find("<SipPort>0</SipPort>"), std::string::npos);
}

TEST_F(trunk_handover_test, changes_set_up_or_delete_and_the_start_hands_over_every_row)
{
    {
        mutex_guard control(ctrl_run_mutex);
        row(trunks, {{trunks_col::name, "a"}, {trunks_col::status, "200 OK"}, {trunks_col::minor_, "1800 s"}});
        // A row without name still goes over at start.
        row(trunks, {{trunks_col::name, ""}, {trunks_col::status, "403 Forbidden"}});
    }
    init_trunks();
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(srv_queue_size(), 2);
    EXPECT_NE(queued_command(0).find("<Name>1</Name><TrunkName>a</TrunkName>"), std::string::npos);
    EXPECT_NE(queued_command(1).find("<Name>2</Name><TrunkName></TrunkName>"), std::string::npos);
    for (int id : {1, 2}) {
        EXPECT_EQ(text_of(trunks.get(id, trunks_col::status)), "") << id;
        EXPECT_EQ(text_of(trunks.get(id, trunks_col::minor_)), "") << id;
    }

    clear_srv_queue();
    on_trunk_changed(str("trunks"), 2);
    on_trunk_changed(str("trunks"), 9);
    on_trunk_changed(str("trunks"), 1);
    ASSERT_EQ(srv_queue_size(), 3);
    EXPECT_EQ(queued_command(0), "<sns:DeleteTrunk><Name>2</Name></sns:DeleteTrunk>");
    EXPECT_EQ(queued_command(1), "<sns:DeleteTrunk><Name>9</Name></sns:DeleteTrunk>");
    EXPECT_EQ(queued_command(2).rfind("<sns:SetupTrunk><Domain>0</Domain><Name>1</Name>", 0), 0u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
