// rtp_relay_host: vantrel's media engine as the relay of the RTP relay
// bench. It sets up N calls of two RTP-only media ports each, without SIP,
// the way the control half's ConnectCalls joins two legs: each port sends
// its received media into the other, both speak PCMU with 20 ms packets, so
// both enter RTP pass-through mode; the peers' addresses are what their SDP
// would have said (the rtp_load sockets). Then it runs the RTP thread's loop
// on the calling thread (pin it with taskset) until killed.
//
//   rtp_relay_host --calls N --peer-base PORT --peer-sockets K
//                  --port-begin P --port-end Q --out FILE [--transcode]
//
// Writes to FILE, for each call, the RTP port of the A leg and of the B leg
// (the calls file of rtp_load), then prints "ready". With --transcode the B
// leg is told its peer speaks PCMA, so every packet is decoded and encoded
// again on the 10 ms clock instead of relayed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "engine/dialog_key.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/media_sockets.h"
#include "media/ports/port_setup.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_sending.h"
#include "media/ports/rtp_thread.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

namespace {

struct options {
    int calls = 0;
    int peer_base = 0;
    int peer_sockets = 4;
    int port_begin = 20000;
    int port_end = 40000;
    std::string out;
    bool transcode = false;
};

options parse(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--calls") o.calls = std::atoi(value());
        else if (a == "--peer-base") o.peer_base = std::atoi(value());
        else if (a == "--peer-sockets") o.peer_sockets = std::atoi(value());
        else if (a == "--port-begin") o.port_begin = std::atoi(value());
        else if (a == "--port-end") o.port_end = std::atoi(value());
        else if (a == "--out") o.out = value();
        else if (a == "--transcode") o.transcode = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            std::exit(2);
        }
    }
    if (o.calls < 1 || o.peer_base <= 0 || o.peer_sockets < 1 || o.out.empty()) {
        std::fprintf(stderr, "usage: rtp_relay_host --calls N --peer-base PORT --peer-sockets K "
                             "--port-begin P --port-end Q --out FILE [--transcode]\n");
        std::exit(2);
    }
    return o;
}

// One leg: a port with its sockets, speaking the codec to the peer at
// 127.0.0.1:peer_port in 20 ms packets.
int open_leg(int call, const char* tag, int payload_type, int codec, int peer_port) REQUIRES(srv_run_mutex)
{
    const str call_id = str(("bench-" + std::to_string(call)).c_str());
    const int slot = allocate_call_port(call_id, str(tag));
    if (slot < 0) return -1;
    call_port& port = call_ports()[slot];
    port.init(call_id);
    allocate_ports(port);
    if (port.rtp_port == 0) return -1;
    port.payload_map.add(payload_type, codec);
    port.send_codec = codec;
    port.packet_size = 20;
    port.sdp_destination = ip_port(parse_ip_address(str("127.0.0.1")), peer_port);
    port.update_rtp_destination();
    return slot;
}

}  // namespace

int main(int argc, char** argv)
{
    const options o = parse(argc, argv);
    // Two ports a call.
    if (o.calls * 2 > call_leg_slots) {
        std::fprintf(stderr, "at most %d calls: the port table has %d slots\n", call_leg_slots / 2,
                     call_leg_slots);
        return 2;
    }
    std::ofstream out(o.out);
    srv_run_mutex.lock();
    init_codec_names();
    store_engine_setting(setting::port_bind4, str("127.0.0.1"));
    store_engine_setting(setting::port_begin, str(std::to_string(o.port_begin).c_str()));
    store_engine_setting(setting::port_end, str(std::to_string(o.port_end).c_str()));
    // An administrator's load test: the engine must not shed calls for load
    // while the bench looks for where the relay stops keeping up.
    store_engine_setting(setting::performance_limit, str("1000"));
    for (int call = 0; call < o.calls; call++) {
        const int a_peer = o.peer_base + 2 * (call % o.peer_sockets);
        const int b_peer = o.peer_base + 2 * (o.peer_sockets + call % o.peer_sockets);
        const int a = open_leg(call, "a", 0, codec_id::pcmu, a_peer);
        const int b = o.transcode ? open_leg(call, "b", 8, codec_id::pcma, b_peer)
                                  : open_leg(call, "b", 0, codec_id::pcmu, b_peer);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "call %d: no port or no sockets\n", call);
            return 1;
        }
        // As ConnectCalls: destinations, sending, then the mode decision.
        set_rtp_dest(call_ports()[a], std::set<int>{b});
        start_sending(call_ports()[a]);
        set_rtp_dest(call_ports()[b], std::set<int>{a});
        start_sending(call_ports()[b]);
        determine_pt_mode(call_ports()[a]);
        determine_pt_mode(call_ports()[b]);
        out << call_ports()[a].rtp_port << ' ' << call_ports()[b].rtp_port << '\n';
    }
    srv_run_mutex.unlock();
    out.close();
    std::printf("ready\n");
    std::fflush(stdout);
    run_morvek_rtp();
}
