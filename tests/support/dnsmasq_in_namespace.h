// dnsmasq serving a test zone in a network namespace of its own, with only
// loopback up: the real peer of the tests that resolve names.
#pragma once
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/network_namespace.h"

struct dnsmasq_in_namespace {
    test_namespace ns;
    peer_process server;
    std::string dir;
    bool ready = false;

    // zone: the dnsmasq configuration (its port among it); probe: a name of
    // the zone with an A record, asked until dnsmasq answers (at most 10 s).
    dnsmasq_in_namespace(const std::string& tag, const std::string& zone, int port, const std::string& probe)
        : ns(tag)
    {
        if (!ns.ready || !missing_program({"dnsmasq", "dig"}).empty()) return;
        std::string pattern = "/tmp/vantrel_" + tag + "_XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        dir = pattern;
        std::ofstream(dir + "/dnsmasq.conf") << zone;
        if (!server.start({"ip", "netns", "exec", ns.name, "dnsmasq", "--no-daemon", "--conf-file=" + dir + "/dnsmasq.conf"},
                          "/dev/null", "/dev/null"))
            return;
        ready = wait_until(
            [&] {
                return !command_output(ns.exec("dig @127.0.0.1 -p " + std::to_string(port) +
                                               " +short +time=1 +tries=1 " + probe + " A 2>/dev/null"))
                            .empty();
            },
            std::chrono::seconds(10), std::chrono::milliseconds(100));
    }
    ~dnsmasq_in_namespace()
    {
        server.stop();
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
    }
    dnsmasq_in_namespace(const dnsmasq_in_namespace&) = delete;
    dnsmasq_in_namespace& operator=(const dnsmasq_in_namespace&) = delete;
};
