// The engine's Reset: live state goes, in its order; settings, domain lists
// and the link's queues stay.
#include "engine/engine_reset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "engine/engine_commands.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/trunk.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> steps;

class engine_reset : public ::testing::Test {
protected:
    void SetUp() override
    {
        steps.clear();
        engine_reset_hooks.drop_call_ports = [] {
            // The bindings went before the calls.
            steps.push_back(reg_ins.empty() ? "calls" : "calls before bindings");
        };
        engine_reset_hooks.clear_conference_mixers = [] { steps.push_back("conferences"); };
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        engine_reset_hooks = engine_reset_functions();
        clear_bindings();
        clear_pending_packets();
        srvtrunks.clear();
        srv_domain_aliases.clear();
        srv_domain_addresses.clear();
        store_engine_setting(setting::sys_name, str());
        clear_srv_queue();
    }
};

TEST_F(engine_reset, live_state_goes_and_configuration_stays)
{
    mutex_guard engine(srv_run_mutex);
    for (const char* key : {"one@example", "two@example"}) {
        reg_ins[str(key)].call_id = str(key);
        ipadr2regs.emplace(str("udp:192.0.2.1:5060"), str(key));
    }
    create_pending_packet(str("call@example"));
    srvtrunks[str("provider")].name = str("provider");
    srv_domain_aliases[str("pbx.example")] = 3;
    srv_domain_addresses[3] = {str(192, 0, 2, 1)};
    store_engine_setting(setting::sys_name, str("kept"));
    clear_srv_queue();
    morvek_post(str("queued"));

    take_command<soap_reset>(str("<ignored>x</ignored>"));

    EXPECT_EQ(steps, (std::vector<std::string>{"calls", "conferences"}));
    EXPECT_TRUE(srvtrunks.empty());
    EXPECT_TRUE(reg_ins.empty());
    EXPECT_TRUE(ipadr2regs.empty());
    EXPECT_EQ(pending_record_count(), 0u);
    EXPECT_TRUE(pending_packets_by_callid.empty());
    EXPECT_EQ(srv_domain_aliases.size(), 1u);
    EXPECT_EQ(srv_domain_addresses.size(), 1u);
    EXPECT_EQ(srv_read_registry(setting::sys_name), str("kept"));
    EXPECT_EQ(srv_queue_size(), 1);

    // Without the parts that do not exist yet it still empties the rest.
    engine_reset_hooks = engine_reset_functions();
    reg_ins[str("three@example")].call_id = str("three@example");
    take_command<soap_reset>(str());
    EXPECT_TRUE(reg_ins.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
