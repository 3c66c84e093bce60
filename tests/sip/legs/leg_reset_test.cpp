// The call legs' part of the engine's Reset, as a restore's restart sends
// it: the Reset travels the link to the engine's dispatcher, and the calls,
// the conference mixers and the trunks are gone.
#include "sip/legs/leg_reset.h"

#include <gtest/gtest.h>

#include "ctrl/engine_link.h"
#include "engine/engine_commands.h"
#include "engine/engine_reset.h"
#include "media/ports/conference_mixer.h"
#include "server/message_link.h"
#include "sip/registration/trunk.h"
#include "tests/sip/legs/leg_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class leg_reset_test : public leg_sdp_test {
protected:
    void TearDown() override
    {
        engine_reset_hooks = engine_reset_functions();
        link_dispatchers.engine = nullptr;
        confmixs().clear();
        srvtrunks.clear();
        clear_srv_queue();
        leg_sdp_test::TearDown();
    }
};

TEST_F(leg_reset_test, a_reset_after_a_restore_ends_calls_mixers_and_trunks)
{
    register_engine_reset();
    link_dispatchers.engine = morvek_soap_dispatch;

    // A ringing incoming call, one the engine placed, a conference mixer
    // and a trunk.
    call_port& incoming = new_port(str("in@example"));
    incoming.incoming = true;
    incoming.received_invite = peer_invite(incoming.call_id);
    incoming.from = incoming.received_invite.to;
    incoming.to = incoming.received_invite.from;
    call_port& placed = new_port(str("out@example"), str("placed"));
    confmixs()[7].conference_number = 7;
    srvtrunks[str("provider")].name = str("provider");
    ASSERT_EQ(call_port_index.size(), 2u);

    // What the restore's restart sends, as the engine timer drains it.
    clear_srv_queue();
    ASSERT_TRUE(send_reset());
    morvek_soap();

    EXPECT_TRUE(call_port_index.empty());
    EXPECT_EQ(port_in_use(incoming.index), nullptr);
    EXPECT_EQ(port_in_use(placed.index), nullptr);
    EXPECT_TRUE(confmixs().empty());
    EXPECT_TRUE(srvtrunks.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
