// SIP messages parsed, and parsed and written again, per second: a typical
// INVITE with SDP and a REGISTER with credentials. Beside them a plain
// std::string reading of the same texts (lines cut, names and values copied
// into pairs) as the floor that any parser pays; ratios printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/address_placeholders.h"
#include "sip/message/sip_message.h"

namespace {

const char invite_text[] =
    "INVITE sip:201@192.0.2.1 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.50:5060;branch=z9hG4bK-524287-1-5b6a8d1c3f0e2a7b;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:200@192.0.2.50:5060;transport=udp>\r\n"
    "To: <sip:201@192.0.2.1>\r\n"
    "From: \"Desk 200\" <sip:200@192.0.2.1>;tag=8c1e5d47\r\n"
    "Call-ID: 6f2d9a8e31c04b7f9e1d2c3b4a5f6e7d@192.0.2.50\r\n"
    "CSeq: 1 INVITE\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE\r\n"
    "Content-Type: application/sdp\r\n"
    "Supported: replaces, norefersub, extended-refer, timer\r\n"
    "User-Agent: desk phone 1.0\r\n"
    "Allow-Events: presence, kpml, talk\r\n"
    "Content-Length: 245\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 3849567320 3849567320 IN IP4 192.0.2.50\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.50\r\n"
    "t=0 0\r\n"
    "m=audio 8000 RTP/AVP 0 8 9 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=sendrecv\r\n";

const char register_text[] =
    "REGISTER sip:example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 192.0.2.20:5060;branch=z9hG4bK-d8754z-ad3b2f8e7c6a5d41;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:201@192.0.2.20:5060;transport=tcp>;expires=3600;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-0004f2a1b2c3>\"\r\n"
    "To: <sip:201@example.com>\r\n"
    "From: <sip:201@example.com>;tag=3f6a9c12\r\n"
    "Call-ID: 9b1e4c7a2d5f8e3b6a9c0d1e2f3a4b5c\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Expires: 3600\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE\r\n"
    "Supported: replaces, outbound, path\r\n"
    "User-Agent: desk phone 1.0\r\n"
    "Authorization: Digest username=\"201\",realm=\"example.com\",nonce=\"5f1c2e7a9b3d\","
    "uri=\"sip:example.com\",response=\"6629fae49393a05397450978507c4ef1\",algorithm=MD5\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

const str destination(static_cast<unsigned char>(192), 0, 2, 1);

// First argument 0: the str mutex inert (one thread, as at start-up); 1: live,
// as in the running server.
void set_mode(benchmark::State& state)
{
    single_threaded = state.range(0) == 0;
}

const char* text_of(benchmark::State& state)
{
    return state.range(1) == 0 ? invite_text : register_text;
}

void fixed_identity(ip_port& result, const str&, transport_type, const str&)
{
    result = ip_port(str(static_cast<unsigned char>(192), 0, 2, 50), 5060);
}

void sip_parse(benchmark::State& state)
{
    set_mode(state);
    const str text(text_of(state));
    for (auto _ : state) {
        sip_message message(text, transport_type::udp);
        benchmark::DoNotOptimize(message.call_id);
    }
    state.SetItemsProcessed(state.iterations());
}

void sip_parse_and_write(benchmark::State& state)
{
    mutex_guard engine(srv_run_mutex);
    set_mode(state);
    sip_identity_source = fixed_identity;
    const str text(text_of(state));
    for (auto _ : state) {
        sip_message message(text, transport_type::udp);
        str written = message.serialize(destination, transport_type::udp, 0);
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor: every line cut and its name and value copied, nothing else.
void std_split(benchmark::State& state)
{
    set_mode(state);
    const std::string text(text_of(state));
    for (auto _ : state) {
        std::vector<std::pair<std::string, std::string>> headers;
        size_t position = text.find("\r\n") + 2;
        for (;;) {
            size_t end = text.find("\r\n", position);
            if (end == std::string::npos || end == position) break;
            size_t colon = text.find(':', position);
            if (colon > end) colon = end;
            size_t value = colon + 1;
            while (value < end && text[value] == ' ') value++;
            headers.emplace_back(text.substr(position, colon - position), text.substr(value, end - value));
            position = end + 2;
        }
        std::string body = text.substr(text.find("\r\n\r\n") + 4);
        benchmark::DoNotOptimize(headers);
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}

// Arguments: mutex mode, message (0 INVITE with SDP, 1 REGISTER).
BENCHMARK(sip_parse)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(sip_parse_and_write)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(std_split)->ArgsProduct({{0, 1}, {0, 1}});

// Collects the rates of the runs so that the ratios can be printed.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const
    {
        std::printf("\nmessages per second (mutex inert / live):\n");
        for (const char* message : {"INVITE+SDP", "REGISTER"}) {
            int kind = message[0] == 'I' ? 0 : 1;
            for (int mode = 0; mode < 2; mode++) {
                char suffix[16];
                std::snprintf(suffix, sizeof suffix, "/%d/%d", mode, kind);
                double parse = rate(std::string("sip_parse") + suffix);
                double both = rate(std::string("sip_parse_and_write") + suffix);
                double floor = rate(std::string("std_split") + suffix);
                std::printf("  %-10s %-5s parse %9.0f/s  parse+write %9.0f/s  std::string split %9.0f/s  "
                            "parse/split %.2f\n",
                            message, mode ? "live" : "inert", parse, both, floor, floor > 0 ? parse / floor : 0.0);
            }
        }
    }

private:
    double rate(const std::string& name) const
    {
        auto it = rates.find(name);
        return it == rates.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    return 0;
}
