// dumpcap on a loopback, started and waited for until it captures. dumpcap
// makes its file, and says "Capturing on", before the kernel hands it the
// first packet; on a busy machine a fixed pause after either missed the
// start of the media. Here probe datagrams go to the discard port until one
// of them shows in the file: from then on every packet the filter takes is
// in it. The probes carry neither RTP (their first byte is not version 2)
// nor SIP, so readers that look for those pass over them.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/network_namespace.h"

// Starts dumpcap on lo of the named namespace (the test's own when the name
// is empty) with the capture filter, writing file and ending by itself
// after duration_s seconds; its standard output and error go to the two
// paths. True once a probe sent after the start is in the file, within the
// bound; false when dumpcap could not start or never captured.
inline bool start_packet_capture(peer_process& dumpcap, const std::string& namespace_name, const std::string& filter,
                          const std::string& file, int duration_s, const std::string& stdout_path,
                          const std::string& stderr_path,
                          std::chrono::milliseconds bound = busy_machine_bound)
{
    constexpr int discard_port = 9;
    std::vector<std::string> arguments;
    if (!namespace_name.empty()) arguments = {"ip", "netns", "exec", namespace_name};
    for (const std::string& argument :
         {std::string("dumpcap"), std::string("-q"), std::string("-i"), std::string("lo"), std::string("-f"),
          "(" + filter + ") or (udp dst port " + std::to_string(discard_port) + ")", std::string("-w"), file,
          std::string("-a"), "duration:" + std::to_string(duration_s)})
        arguments.push_back(argument);
    if (!dumpcap.start(arguments, stdout_path, stderr_path)) return false;

    // A socket opened inside the namespace stays there.
    int probe = -1;
    if (namespace_name.empty()) {
        probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    } else {
        inside_namespace inside(namespace_name);
        if (inside.entered) probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (probe < 0) return false;
    sockaddr_in discard{};
    discard.sin_family = AF_INET;
    discard.sin_port = htons(discard_port);
    discard.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each capture's own mark, so that probes of a capture running beside it
    // prove nothing here.
    static int captures_started = 0;
    const std::string mark =
        "vantrel capture probe " + std::to_string(getpid()) + "-" + std::to_string(++captures_started) + " ";
    int sent = 0;
    bool seen = false;
    wait_until(
        [&] {
            std::ifstream in(file, std::ios::binary);
            const std::string captured((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            seen = captured.find(mark) != std::string::npos;
            // A dumpcap that ended (a filter it refused, no permission) never
            // will.
            if (seen || !dumpcap.running()) return true;
            const std::string payload = mark + std::to_string(++sent);
            sendto(probe, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&discard),
                   sizeof discard);
            return false;
        },
        bound, std::chrono::milliseconds(50));
    close(probe);
    return seen;
}
