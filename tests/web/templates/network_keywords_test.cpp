// The network view keywords through the real engine: which sessions may use
// them, the DNS servers of a resolver file, the own addresses listed once
// in byte order, the packet counters as the page prints them and the
// emptied cache of address choices.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "pbx/presence/performance_mail.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/network_keywords.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class network_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        template_test::fixture::SetUp();
        resolv = (folder.folder / "resolv.conf").string();
        resolv_conf_path = resolv.c_str();
        saved_figures = performance_figure_hooks;
    }
    void TearDown() override
    {
        resolv_conf_path = "/etc/resolv.conf";
        performance_figure_hooks = saved_figures;
        template_test::fixture::TearDown();
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        render_page(request, value_of(text), str("reg_status.htm"));
        return joined(request);
    }
    std::string resolv;
    performance_figure_duties saved_figures;
};

TEST_F(network_keywords, own_addresses_once_in_byte_order)
{
    EXPECT_EQ(text_of(own_address_list({})), "");
    const std::map<str, str> interfaces{{str("eth0"), str("10.0.0.2")},
                                        {str("eth1"), str("9.1.1.1")},
                                        {str("lo"), str("127.0.0.1")},
                                        {str("eth0:1"), str("10.0.0.2")},
                                        {str("eth2"), str("10.0.0.10")}};
    EXPECT_EQ(text_of(own_address_list(interfaces)), "9.1.1.1 10.0.0.2 10.0.0.10 127.0.0.1");
}

TEST_F(network_keywords, administrators_only_but_own_addresses_for_everyone)
{
    std::ofstream(resolv) << "nameserver 192.0.2.53\nnameserver 2001:db8::53\n";
    performance_figure_hooks.sip_sent = [] { return (uint64_t(1) << 32) + 5; };
    performance_figure_hooks.sip_received = [] { return uint64_t(0xffffffff); };
    const char* administrator_only[] = {"dns_servers", "packet_stat", "reset_ip_cache", "dns_cache"};
    for (session::session_t type : {session::super_admin, session::system_admin, session::domain_admin, session::user}) {
        const bool admin = session::is_admin(type);
        log_in(type);
        for (const char* keyword : administrator_only) {
            system_log_capture log({log_category::WEBSERVER});
            rendered(std::string("{ssi ") + keyword + "}");
            EXPECT_EQ(log.has(std::string("Unknown SSI command ") + keyword), !admin) << keyword << " " << type;
        }
        EXPECT_EQ(rendered("{ssi dns_servers}"), admin ? "192.0.2.53 2001:db8::53" : "") << type;
        EXPECT_EQ(rendered("{ssi packet_stat}"), admin ? "Tx: 5 Rx: -1" : "") << type;
        EXPECT_EQ(rendered("{ssi reset_ip_cache}"), "");
        const std::string cache = rendered("{ssi dns_cache}");
        EXPECT_EQ(cache.find("Number of DNS entries in the cache") != std::string::npos, admin) << cache;
        const std::string own = rendered("{ssi pbx_server_ip}");
        EXPECT_EQ(own, text_of(own_address_list(get_system_ip_addresses()))) << type;
        EXPECT_FALSE(own.empty());
    }
}

TEST_F(network_keywords, empty_views_say_so)
{
    log_in(session::system_admin);
    std::remove(resolv.c_str());
    EXPECT_EQ(rendered("{ssi dns_servers}"), "No DNS Servers available");
    performance_figure_hooks.sip_sent = nullptr;
    performance_figure_hooks.sip_received = nullptr;
    EXPECT_EQ(rendered("{ssi packet_stat}"), "Tx: 0 Rx: 0");
}

TEST_F(network_keywords, reset_forgets_the_cached_address_choices)
{
    log_in(session::system_admin);
    update_ip_routing_list(str());
    get_ip_adr(parse_ip_address(str("127.0.0.2")));
    ASSERT_GT(ip_adr_cache_size(), 0);
    log_in(session::domain_admin);
    rendered("{ssi reset_ip_cache}");
    EXPECT_GT(ip_adr_cache_size(), 0) << "a domain administrator does not reach the cache";
    log_in(session::system_admin);
    rendered("{ssi reset_ip_cache}");
    EXPECT_EQ(ip_adr_cache_size(), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
