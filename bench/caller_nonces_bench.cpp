// What the callers' nonce table costs an INVITE once it is full: the set of
// the caller's realm, user and address found (or made, dropping the set
// used longest ago) and one challenge's nonce put in it, for a caller at an
// address the table has never seen beside one whose set is already there.
// The table holds only sets of unregistered addresses, as a flood from
// many addresses leaves it. Beside them, the peer: the table as a map whose
// drop walks every set and asks the access list about each, at the former
// bound of 1,024 sets and at today's. Prints the time of the new caller
// over the known one (1: a full table costs a new caller nothing more), and
// the walk's time for a new caller over the table's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/caller_nonces.h"

namespace {

const str realm("pbx.example.org");
const str user("40");

// 2001:db8::/32 with the count in the last eight bytes: as many distinct
// addresses as a run can ask for.
ip_port caller(uint64_t n)
{
    unsigned char bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
    for (int i = 0; i < 8; i++) bytes[15 - i] = uint8_t(n >> (8 * i));
    return ip_port(str(bytes, 16), 5060);
}

std::vector<str> nonce_pool()
{
    std::vector<str> pool;
    for (int i = 0; i < 4096; i++) pool.push_back(make_nonce());
    return pool;
}

// One challenge: the set found or made, a fresh nonce in it; an answer
// takes the nonce before, so a known caller's set keeps one.
void challenge(const ip_port& source, const str& nonce) REQUIRES(srv_run_mutex)
{
    nonce_set& nonces = caller_nonces(realm, user, source);
    if (!nonces.empty()) nonces.erase(nonces.begin());
    nonces.emplace(nonce, 0);
}

// The table full of callers 0 .. max - 1.
void fill() REQUIRES(srv_run_mutex)
{
    clear_caller_nonces();
    const str nonce = make_nonce();
    for (int n = 0; n < max_caller_nonce_holders; n++) challenge(caller(uint64_t(n)), nonce);
}

void invite_from_a_new_address(benchmark::State& state)
{
    mutex_guard guard(srv_run_mutex);
    fill();
    const std::vector<str> pool = nonce_pool();
    uint64_t next = max_caller_nonce_holders;
    size_t used = 0;
    for (auto _ : state) challenge(caller(next++), pool[used++ % pool.size()]);
    state.counters["sets"] = double(caller_nonce_holders());
    clear_caller_nonces();
}

// Known callers in turn, each the one used longest ago: every set is
// visited as often, and none is the last one used.
void invite_from_a_known_address(benchmark::State& state)
{
    mutex_guard guard(srv_run_mutex);
    fill();
    const std::vector<str> pool = nonce_pool();
    uint64_t next = 0;
    size_t used = 0;
    for (auto _ : state) {
        challenge(caller(next), pool[used++ % pool.size()]);
        next = (next + 1) % max_caller_nonce_holders;
    }
    state.counters["sets"] = double(caller_nonce_holders());
    clear_caller_nonces();
}

// The peer: sets in a map by key, each with its last use; a new triple on a
// full map drops the set used longest ago, a registered address's last,
// found by a walk of every set.
struct walked_set {
    nonce_set nonces;
    uint64_t last_use = 0;
    ip_port source;
};

void walk_new_address(benchmark::State& state)
{
    const int bound = int(state.range(0));
    std::map<str, walked_set> table;
    uint64_t uses = 0;
    const std::vector<str> pool = nonce_pool();
    size_t used = 0;
    const auto challenge_walked = [&](const ip_port& source, const str& nonce) {
        str key = realm;
        key += '\0';
        key += user;
        key += '\0';
        key += source.address;
        auto found = table.find(key);
        if (found == table.end()) {
            if (int(table.size()) >= bound) {
                auto oldest = table.end();
                auto oldest_registered = table.end();
                for (auto entry = table.begin(); entry != table.end(); ++entry) {
                    auto& pick = bw_is_protected(entry->second.source) ? oldest_registered : oldest;
                    if (pick == table.end() || entry->second.last_use < pick->second.last_use) pick = entry;
                }
                table.erase(oldest != table.end() ? oldest : oldest_registered);
            }
            found = table.emplace(key, walked_set()).first;
            found->second.source = source;
        }
        found->second.last_use = ++uses;
        if (!found->second.nonces.empty()) found->second.nonces.erase(found->second.nonces.begin());
        found->second.nonces.emplace(nonce, 0);
    };
    for (int n = 0; n < bound; n++) challenge_walked(caller(uint64_t(n)), pool[0]);
    uint64_t next = uint64_t(bound);
    for (auto _ : state) challenge_walked(caller(next++), pool[used++ % pool.size()]);
    state.counters["sets"] = double(table.size());
}

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) cpu_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto fresh = cpu_times.find("invite_from_a_new_address");
        const auto known = cpu_times.find("invite_from_a_known_address");
        if (fresh == cpu_times.end() || known == cpu_times.end() || known->second <= 0) return;
        std::printf("\nnew address / known address with %d sets kept, CPU time per INVITE: %.2f\n",
                    max_caller_nonce_holders, fresh->second / known->second);
        for (auto& [name, time] : cpu_times)
            if (name.rfind("walk_new_address/", 0) == 0 && fresh->second > 0)
                std::printf("walk of every set / use order, new address, %s sets: %.1f\n", name.substr(17).c_str(),
                            time / fresh->second);
    }

private:
    std::map<std::string, double> cpu_times;
};

}  // namespace

BENCHMARK(invite_from_a_new_address);
BENCHMARK(invite_from_a_known_address);
BENCHMARK(walk_new_address)->Arg(1024)->Arg(max_caller_nonce_holders);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
