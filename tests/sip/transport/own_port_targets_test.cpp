// SIP addresses at the server's own ports that speak no SIP: refused however
// the host is written (any spelling of an address, the names of this
// machine, a name the resolver already knows as this host), and by maddr;
// the SIP ports, other hosts and names nobody resolved yet are not.
#include "sip/transport/own_port_targets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runtime/dns/dns_message.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/support/own_service_listeners.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(own_port_targets, every_spelling_of_this_host_at_a_port_that_speaks_no_sip_is_refused)
{
    mutex_guard engine(srv_run_mutex);
    own_service_listeners listeners;
    ASSERT_TRUE(listeners.bound);
    const std::string web_port = listeners.web_port();
    const std::string sip_port = listeners.sip_port();
    char own[256] = {};
    ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
    resolver.reset();
    resolver.add_cache(str("self.pbx.example.test"), str("127.0.0.1"), 600, dns_code_a);
    resolver.add_cache(str("far.pbx.example.test"), str("192.0.2.7"), 600, dns_code_a);
    const struct {
        std::string uri;
        bool refused;
    } cases[] = {
        {"sip:40@127.0.0.1:" + web_port, true},
        {"sip:40@127.1:" + web_port + ";transport=tcp", true},
        {"sip:40@2130706433:" + web_port, true},
        {"sip:40@0x7f.0.0.1:" + web_port, true},
        {"sip:40@localhost.:" + web_port, true},
        {"sip:40@LOCALHOST:" + web_port, true},
        {"sip:40@" + std::string(own) + ":" + web_port, true},
        {"sip:40@[::ffff:127.0.0.1]:" + web_port, true},
        {"sip:40@pbx.invalid:" + web_port + ";maddr=127.1", true},
        {"sip:40@self.pbx.example.test:" + web_port, true},
        {"sip:40@127.0.0.1:99999", true},
        // SIP's own port, another host, a name not known yet.
        {"sip:40@127.1:" + sip_port, false},
        {"sip:40@192.0.2.9:" + web_port, false},
        {"sip:40@far.pbx.example.test:" + web_port, false},
        {"sip:40@unresolved.pbx.example.test:" + web_port, false},
        {"sip:40@127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(own_port_uri_refusal(sip_uri(value_of(c.uri))) != nullptr, c.refused);
    }
    resolver.reset();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
