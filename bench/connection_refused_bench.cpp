// What an ICMP refusal costs the SIP thread as the transaction records grow:
// 0 and 20,000 records (answers sent to phones at as many addresses, half of
// them settled), a refusal from an address no record was sent to (a
// stranger's closed port) and refusals repeated from the destination of a
// record. Beside
// it, the walk of every record that finds the same records without the
// destination index, building each settled record's address as it goes: the
// ratio of the two at each count.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/settled_packet.h"
#include "sip/transport/sip_listening_ports.h"

namespace {

// Phones at 127.0.1.x, ports 5060 on: nothing listens there, and nothing
// reads the refusals that come back, so the records stay as they are.
ip_port phone(int i)
{
    return ip_port(str(127, 0, 1, (i % 250) + 1), 5060 + i / 250);
}

sip_message received(const std::string& method, int i)
{
    const ip_port at = phone(i);
    const std::string n = std::to_string(i);
    const std::string address = "127.0.1." + std::to_string(i % 250 + 1) + ":" + std::to_string(at.port);
    return sip_message(str((method + " sip:201@127.0.0.1 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP " + address + ";branch=z9hG4bK-bench-" + n + ";rport\r\n"
                            "From: <sip:200@example.org>;tag=f" + n + "\r\n"
                            "To: <sip:201@example.org>\r\n"
                            "Call-ID: refused-bench-" + n + "@192.0.2.50\r\n"
                            "CSeq: 1 " + method + "\r\n"
                            "Content-Length: 0\r\n\r\n")
                               .c_str()),
                       transport_type(transport_type::udp));
}

// Records for n phones: a 401 to a REGISTER (full, waiting for its time-out)
// for the even ones, a 200 to a BYE (settled when sent) for the odd ones.
void fill(int records) REQUIRES(srv_run_mutex)
{
    clear_pending_packets();
    pending_packet_limit = records * 2 + 10;
    for (int i = 0; i < records; i++) {
        const bool settles = i % 2 == 1;
        const sip_message request = received(settles ? "BYE" : "REGISTER", i);
        sip_message answer = settles ? sip_message(200, str("OK"), request) : sip_message(401, str("Unauthorized"), request);
        answer.to.set_tag(str(("t" + std::to_string(i)).c_str()));
        send_packet(answer);
    }
}

struct engine_up {
    engine_up() ACQUIRE(srv_run_mutex)
    {
        srv_run_mutex.lock();
        if (sip_sockets.empty()) sip_sockets[str("udp:1")].bind(0, str(127, 0, 0, 1), false);
    }
    ~engine_up() RELEASE(srv_run_mutex)
    {
        clear_pending_packets();
        srv_run_mutex.unlock();
    }
};

void refusal_for_no_record(benchmark::State& state)
{
    engine_up engine;
    fill(int(state.range(0)));
    const str udp("udp");
    const ip_port stranger(str(127, 0, 0, 9), 40000);
    for (auto _ : state) on_connection_refused(udp, stranger);
    state.counters["records"] = double(pending_record_count());
}

void refusal_for_one_record(benchmark::State& state)
{
    engine_up engine;
    const int records = int(state.range(0)) > 0 ? int(state.range(0)) : 2;
    fill(records);
    const str udp("udp");
    // A settled record's phone: the first refusal takes the record out of
    // the index, so the repeats that follow cost what a stranger's does.
    const ip_port refusing = phone(1);
    for (auto _ : state) on_connection_refused(udp, refusing);
    state.counters["records"] = double(pending_record_count());
}

// The peer: every record of either form compared with the refusing
// destination, as a refusal found its records before the index.
void walk_every_record(benchmark::State& state)
{
    engine_up engine;
    fill(int(state.range(0)));
    const transport_type refused(transport_type::udp);
    const ip_port stranger(str(127, 0, 0, 9), 40000);
    std::vector<int32_t> moving;
    for (auto _ : state) {
        moving.clear();
        for (const auto& [number, packet] : pending_packets)
            if (packet.transport == refused && packet.destination == stranger) moving.push_back(number);
        for (const auto& [number, packet] : settled_packets)
            if (packet.transport == refused && packet.destination() == stranger) moving.push_back(number);
        benchmark::DoNotOptimize(moving.data());
    }
    state.counters["records"] = double(pending_record_count());
}

}  // namespace

BENCHMARK(refusal_for_no_record)->Arg(0)->Arg(20000);
BENCHMARK(walk_every_record)->Arg(0)->Arg(20000);
BENCHMARK(refusal_for_one_record)->Arg(0)->Arg(20000);
BENCHMARK_MAIN();
