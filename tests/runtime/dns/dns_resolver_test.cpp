// The resolver's cache: lifetimes (floor, one-day cap, replacement, expiry on
// the engine timer queue), lookups through the host table, the search domain
// and CNAME chains (loops included), the JSON and HTML views with hostile
// texts, and how answers fill the cache: only the name asked and its CNAME
// chain, negative entries with RFC 2308 lifetimes.
#include "runtime/dns/dns_resolver.h"

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "runtime/dns/dns_message.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/runtime/dns/dns_test_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace dns_test;

namespace {

std::string lookup(const char* name, int type, bool* found = nullptr)
{
    str value;
    bool ok = resolver.cache_lookup(str(name), type, value);
    if (found) *found = ok;
    return ok ? text_of(value) : "<none>";
}

std::string json_of_cache()
{
    return text_of(resolver.json_stringify());
}

// ---- Lifetimes -------------------------------------------------------------------

TEST(dns_cache, lifetimes_are_held_between_a_minute_and_a_day)
{
    resolver_scene scene;
    dns_log_capture log;
    struct {
        int ttl;
        int lives;
    } cases[] = {{59, 60}, {60, 60}, {-5, 60}, {0, 60}, {3600, 3600}, {86400, 86400}, {86401, 86400},
                 {2147483647, 86400}};
    for (const auto& c : cases) {
        resolver.reset();
        resolver.add_cache(str("x.example"), str("10.0.0.1"), c.ttl, dns_code_a);
        EXPECT_EQ(json_of_cache(), "[{\"type\":\"A\",\"name\":\"x.example\",\"value\":\"10.0.0.1\",\"duration\":" +
                                       std::to_string(c.lives) + "}]")
            << c.ttl;
        advance_ms(int64_t(c.lives) * 1000 - 1, 1000);
        EXPECT_EQ(lookup("x.example", dns_code_a), "10.0.0.1") << c.ttl;
        advance_ms(1);
        EXPECT_EQ(lookup("x.example", dns_code_a), "<none>") << c.ttl;
    }
    EXPECT_TRUE(log.has("DNS: TTL 59 is less that 60 sec, default it to 60"));
    EXPECT_FALSE(log.has("DNS: TTL 60 is less that 60 sec, default it to 60"));
    EXPECT_TRUE(log.has("DNS: TTL -5 is less that 60 sec, default it to 60"));
    EXPECT_TRUE(log.has("DNS: Add A x.example 10.0.0.1 (ttl=60)"));
    EXPECT_TRUE(log.has("DNS: A x.example expired"));
}

TEST(dns_cache, a_second_store_replaces_the_value_and_restarts_the_lifetime)
{
    resolver_scene scene;
    dns_log_capture log;
    resolver.add_cache(str("x.example"), str("10.0.0.1"), 600, dns_code_a);
    advance_ms(500 * 1000, 1000);
    resolver.add_cache(str("x.example"), str("10.0.0.2"), 300, dns_code_a);
    EXPECT_EQ(resolver.cache_size(), 1);
    EXPECT_EQ(lookup("x.example", dns_code_a), "10.0.0.2");
    // The first lifetime would end here; the second has 200 s to go.
    advance_ms(100 * 1000, 1000);
    EXPECT_EQ(lookup("x.example", dns_code_a), "10.0.0.2");
    EXPECT_EQ(json_of_cache(), "[{\"type\":\"A\",\"name\":\"x.example\",\"value\":\"10.0.0.2\",\"duration\":200}]");
    advance_ms(200 * 1000, 1000);
    EXPECT_EQ(resolver.cache_size(), 0);
    int adds = 0;
    for (const std::string& line : log.lines()) adds += line.rfind("DNS: Add ", 0) == 0;
    EXPECT_EQ(adds, 1);
}

// ---- Lookups -----------------------------------------------------------------------

TEST(dns_cache, negative_entries_and_cname_chains)
{
    resolver_scene scene;
    resolver.add_cache(str("gone.example"), str(), 60, dns_code_a);
    bool found = false;
    EXPECT_EQ(lookup("gone.example", dns_code_a, &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(lookup("gone.example", dns_code_aaaa, &found), "<none>");
    EXPECT_FALSE(found);

    resolver.add_cache(str("a.example"), str("b.example"), 600, dns_code_cname);
    resolver.add_cache(str("b.example"), str("c.example"), 600, dns_code_cname);
    resolver.add_cache(str("c.example"), str("10.0.0.3"), 600, dns_code_a);
    EXPECT_EQ(lookup("a.example", dns_code_a), "10.0.0.3");
    EXPECT_EQ(lookup("A.Example", dns_code_a), "10.0.0.3");
    EXPECT_EQ(lookup("a.example", dns_code_cname), "b.example");
    EXPECT_EQ(lookup("a.example", dns_code_aaaa), "<none>");
    EXPECT_EQ(text_of(resolver.follow_cname(str("a.example"))), "c.example");
    EXPECT_EQ(text_of(resolver.follow_cname(str("c.example"))), "c.example");
    // Without a cached alias the name comes back as given.
    EXPECT_EQ(text_of(resolver.follow_cname(str("Unknown.Name"))), "Unknown.Name");
    // A negative alias entry names no target.
    resolver.add_cache(str("none.example"), str(), 60, dns_code_cname);
    EXPECT_EQ(text_of(resolver.follow_cname(str("none.example"))), "none.example");

    // Loops and over-long chains end.
    resolver.add_cache(str("x.example"), str("y.example"), 600, dns_code_cname);
    resolver.add_cache(str("y.example"), str("x.example"), 600, dns_code_cname);
    EXPECT_EQ(lookup("x.example", dns_code_a), "<none>");
    const std::string end = text_of(resolver.follow_cname(str("x.example")));
    EXPECT_TRUE(end == "x.example" || end == "y.example") << end;
    for (int i = 0; i < 40; i++) {
        resolver.add_cache(str(("l" + std::to_string(i) + ".example").c_str()),
                           str(("l" + std::to_string(i + 1) + ".example").c_str()), 600, dns_code_cname);
    }
    resolver.add_cache(str("l40.example"), str("10.0.0.40"), 600, dns_code_a);
    EXPECT_EQ(lookup("l0.example", dns_code_a), "<none>");
    EXPECT_EQ(lookup("l30.example", dns_code_a), "10.0.0.40");
    EXPECT_EQ(text_of(resolver.follow_cname(str("l0.example"))), "l" + std::to_string(dns_max_cname_chain) + ".example");
}

// ---- Views -------------------------------------------------------------------------

TEST(dns_cache, views_of_an_empty_cache)
{
    resolver_scene scene;
    EXPECT_EQ(json_of_cache(), "[]");
    EXPECT_EQ(text_of(dns_cache_html(str())),
              "<tr><td><table class=\"cText\"><tr class=\"header5Text\"><td>Type</td><td>Domain</td>"
              "<td>Address</td><td>Duration</td></tr><tr class=\"cFootText\"><td colspan=\"3\">Number of DNS "
              "entries in the cache</td><td>0</td></tr></table></td></tr>");
}

// A viewer who may not see a carrier is shown none of the entries its name
// leads to: its SRV name, the hosts the SRV record names and their
// addresses, followed through a CNAME; another carrier's entries stay, in
// both views and in the count.
TEST(dns_cache, views_leave_out_the_entries_a_name_leads_to)
{
    resolver_scene scene;
    resolver.add_cache(str("_sip._udp.Carrier.example"), str("0 5 5060 sip1.carrier.example\r\n"), 300, dns_code_srv);
    resolver.add_cache(str("sip1.carrier.example"), str("alias.carrier.example"), 300, dns_code_cname);
    resolver.add_cache(str("alias.carrier.example"), str("192.0.2.7"), 300, dns_code_a);
    resolver.add_cache(str("other.example"), str("192.0.2.9"), 300, dns_code_a);
    const std::set<str> left_out = {str("carrier.example")};
    const std::string shown = text_of(resolver.json_stringify(left_out));
    EXPECT_EQ(shown, "[{\"type\":\"A\",\"name\":\"other.example\",\"value\":\"192.0.2.9\",\"duration\":300}]");
    const std::string html = text_of(dns_cache_html(str(), left_out));
    for (const char* hidden : {"carrier", "192.0.2.7"}) EXPECT_EQ(html.find(hidden), std::string::npos) << html;
    EXPECT_NE(html.find("other.example"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>1</td></tr></table>"), std::string::npos) << html;
    // Without names to leave out, every entry is shown.
    EXPECT_EQ(json(resolver.json_stringify()).get_array().size(), 4);
}

TEST(dns_cache, views_escape_every_field)
{
    resolver_scene scene;
    resolver.add_cache(str("<script>.example"), str("\"&'<b>\\"), 120, dns_code_cname);
    resolver.add_cache(str("srv.example"), str("0 5 a.example 5060\r\n1 5 b.example 5060\r\n"), 300, dns_code_srv);

    const std::string html = text_of(dns_cache_html(str()));
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
    EXPECT_NE(html.find("<tr><td class=\"cText\">CNAME</td><td>&lt;script&gt;.example</td><td>&quot;&amp;"), std::string::npos)
        << html;
    EXPECT_NE(html.find("<td>120</td></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>2</td></tr></table></td></tr>"), std::string::npos) << html;

    // The JSON view reads back as the same texts.
    json parsed(resolver.json_stringify());
    ASSERT_EQ(parsed.get_type(), json::type_array);
    json::array_view rows = parsed.get_array();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].get_map().find("type")->get_string(), str("CNAME"));
    EXPECT_EQ(rows[0].get_map().find("name")->get_string(), str("<script>.example"));
    EXPECT_EQ(rows[0].get_map().find("value")->get_string(), str("\"&'<b>\\"));
    EXPECT_EQ(rows[0].get_map().find("duration")->get_number(), 120);
    EXPECT_EQ(rows[1].get_map().find("type")->get_string(), str("SRV"));
    EXPECT_EQ(rows[1].get_map().find("value")->get_string(),
              str("0 5 a.example 5060\r\n1 5 b.example 5060\r\n"));
}

// ---- Answers into the cache ------------------------------------------------------------

// A query in flight for the name and type, sent to 192.0.2.1; gives the query.
str ask(const char* name, int type, const char* callback = "done")
{
    const size_t before = sent().size();
    resolver.request_dns(str(name), type, noting(callback));
    EXPECT_EQ(sent().size(), before + 1) << name;
    return sent().empty() ? str() : sent().back().message;
}

void deliver(const std::string& message, const char* from = "192.0.2.1", int port = 53) REQUIRES(srv_run_mutex)
{
    resolver.on_pdu_available(value_of(message), ip_port(address(from), port));
}

const std::string ten_0_0_5("\x0a\x00\x00\x05", 4);
const std::string ten_6_6_6("\x0a\x06\x06\x06", 4);

TEST(dns_answers, only_the_name_asked_and_its_alias_chain_are_stored)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    const str query = ask("www.example.com", dns_code_a);
    // www -> web -> host, then records an attacker-minded server adds for
    // names nobody asked: in the answer and in the additional section.
    std::string records;
    const int first = 12 + 17 + 4;  // after the question
    records += rr(pointer(12), 5, 600, "\3web" + pointer(16));
    const int web = first + 12;
    records += rr(pointer(web), 5, 600, "\4host" + pointer(16));
    const int host = web + 6 + 12;
    records += rr(pointer(host), 1, 300, ten_0_0_5);
    records += rr(name("victim.example.org"), 1, 86400, ten_6_6_6);
    records += rr(name("bank.example.net"), 5, 86400, name("evil.example.net"));
    records += rr(name("_sip._udp.example.org"), 33, 86400, u16(0) + u16(0) + u16(5060) + name("evil.example.net"));
    records += rr(name("mail.example.com"), 1, 86400, ten_6_6_6);  // additional section
    std::string m = answer_to(query, 0x8180, 7, 0, records);
    m[10] = 0;
    m[11] = 1;  // ARCOUNT 1: the last record sits in the additional section
    m[7] = 6;   // ANCOUNT 6
    deliver(m);

    EXPECT_EQ(called(), (std::vector<std::string>{"done"}));
    EXPECT_EQ(lookup("www.example.com", dns_code_cname), "web.example.com");
    EXPECT_EQ(lookup("web.example.com", dns_code_cname), "host.example.com");
    EXPECT_EQ(lookup("host.example.com", dns_code_a), "10.0.0.5");
    EXPECT_EQ(lookup("www.example.com", dns_code_a), "10.0.0.5");
    EXPECT_EQ(text_of(resolver.follow_cname(str("www.example.com"))), "host.example.com");
    EXPECT_EQ(lookup("victim.example.org", dns_code_a), "<none>");
    EXPECT_EQ(lookup("bank.example.net", dns_code_cname), "<none>");
    EXPECT_EQ(lookup("_sip._udp.example.org", dns_code_srv), "<none>");
    EXPECT_EQ(lookup("mail.example.com", dns_code_a), "<none>");
    EXPECT_EQ(resolver.cache_size(), 3);
}

TEST(dns_answers, srv_lists_keep_order_and_the_smallest_ttl)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    dns_log_capture log;
    const str query = ask("_sip._udp.example.com", dns_code_srv);
    auto srv = [](int priority, int weight, int port, const char* target, uint32_t ttl) {
        return rr(pointer(12), 33, ttl, u16(priority) + u16(weight) + u16(port) + name(target));
    };
    std::string records = srv(10, 60, 5060, "sip1.example.com", 900) + srv(10, 20, 0, "dead.example.com", 10) +
                          srv(10, 20, 5060, "sip2.example.com", 300) + srv(20, 0, 5062, "sip3.example.com", 600) +
                          rr(name("sip1.example.com"), 1, 900, ten_0_0_5);
    deliver(answer_to(query, 0x8180, 5, 0, records));
    EXPECT_EQ(lookup("_sip._udp.example.com", dns_code_srv),
              "10 60 sip1.example.com 5060\r\n10 20 sip2.example.com 5060\r\n20 0 sip3.example.com 5062\r\n");
    EXPECT_NE(json_of_cache().find("\"duration\":300"), std::string::npos) << json_of_cache();
    EXPECT_EQ(lookup("sip1.example.com", dns_code_a), "<none>");
    EXPECT_TRUE(log.has("Received DNS SRV answer with port set to zero for domain _sip._udp.example.com"));

    // Every record with port 0 and nothing else: a negative entry.
    const str again = ask("_sips._tcp.example.com", dns_code_srv);
    deliver(answer_to(again, 0x8180, 1, 0, srv(0, 0, 0, "x.example.com", 600)));
    bool found = false;
    EXPECT_EQ(lookup("_sips._tcp.example.com", dns_code_srv, &found), "");
    EXPECT_TRUE(found);
}

TEST(dns_answers, naptr_and_aaaa_answers)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    const str query = ask("example.com", dns_code_naptr);
    auto naptr = [](int order, const char* service, const char* replacement, uint32_t ttl) {
        return rr(pointer(12), 35, ttl,
                  u16(order) + u16(50) + character_string("s") + character_string(service) + character_string("") +
                      name(replacement));
    };
    deliver(answer_to(query, 0x8180, 2, 0,
                      naptr(90, "SIP+D2T", "_sip._tcp.example.com", 700) +
                          naptr(100, "SIP+D2U", "_sip._udp.example.com", 800)));
    EXPECT_EQ(lookup("example.com", dns_code_naptr),
              "90 50 s SIP+D2T - _sip._tcp.example.com\r\n100 50 s SIP+D2U - _sip._udp.example.com\r\n");
    EXPECT_NE(json_of_cache().find("\"duration\":700"), std::string::npos) << json_of_cache();

    const str six = ask("v6.example.com", dns_code_aaaa);
    deliver(answer_to(six, 0x8180, 1, 0,
                      rr(pointer(12), 28, 300, std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x53", 16))));
    EXPECT_EQ(lookup("v6.example.com", dns_code_aaaa), "[2001:db8::53]");
}

TEST(dns_answers, negative_lifetimes_follow_rfc_2308)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    struct {
        const char* what;
        int flags;
        uint32_t soa_ttl, minimum;  // soa_ttl 0: no SOA at all
        int lives;
    } cases[] = {
        {"NXDOMAIN, MINIMUM below the SOA's TTL", 0x8183, 3600, 300, 300},
        {"NXDOMAIN, the SOA's TTL below MINIMUM", 0x8183, 120, 900, 120},
        {"NXDOMAIN, short MINIMUM: the floor", 0x8183, 3600, 5, 60},
        {"NXDOMAIN, week-long MINIMUM: the cap", 0x8183, 604800, 604800, 86400},
        {"NODATA with SOA", 0x8180, 3600, 1800, 1800},
        {"NXDOMAIN without SOA", 0x8183, 0, 0, 60},
        {"server failure", 0x8182, 0, 0, 60},
        {"refused", 0x8185, 0, 0, 60},
    };
    for (const auto& c : cases) {
        resolver.reset();
        const str query = ask("nothere.example.com", dns_code_a);
        std::string authority;
        if (c.soa_ttl != 0) {
            authority = rr(pointer(20), 6, c.soa_ttl,
                           name("ns.example.com") + name("hostmaster.example.com") + u32(1) + u32(7200) + u32(900) +
                               u32(604800) + u32(c.minimum));
        }
        deliver(answer_to(query, c.flags, 0, c.soa_ttl != 0 ? 1 : 0, authority));
        EXPECT_EQ(json_of_cache(), "[{\"type\":\"A\",\"name\":\"nothere.example.com\",\"value\":\"\",\"duration\":" +
                                       std::to_string(c.lives) + "}]")
            << c.what;
        EXPECT_EQ(resolver.requests_in_flight(), 0) << c.what;
    }
}

TEST(dns_answers, aliases_alone_answer_but_alias_loops_do_not)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    const str query = ask("alias.example.com", dns_code_a);
    deliver(answer_to(query, 0x8180, 1, 0, rr(pointer(12), 5, 600, name("target.example.net"))));
    EXPECT_EQ(lookup("alias.example.com", dns_code_cname), "target.example.net");
    EXPECT_EQ(lookup("alias.example.com", dns_code_a), "<none>");  // no negative entry
    EXPECT_EQ(resolver.cache_size(), 1);

    // loop.example.com -> other.example.com -> loop.example.com.
    const str looping = ask("loop.example.com", dns_code_a);
    const int other = 12 + 18 + 4 + 12;
    deliver(answer_to(looping, 0x8180, 2, 0,
                      rr(pointer(12), 5, 600, "\5other" + pointer(17)) + rr(pointer(other), 5, 600, pointer(12))));
    bool found = false;
    EXPECT_EQ(lookup("loop.example.com", dns_code_a, &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(called(), (std::vector<std::string>{"done", "done"}));

    // A record with an absurd TTL is kept one day at most.
    resolver.reset();
    const str pinned = ask("pinned.example.com", dns_code_a);
    deliver(answer_to(pinned, 0x8180, 1, 0, rr(pointer(12), 1, 0x7fffffff, ten_0_0_5)));
    EXPECT_NE(json_of_cache().find("\"duration\":86400"), std::string::npos) << json_of_cache();
}

TEST(dns_answers, names_and_texts_that_would_break_the_cache_are_refused)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    dns_log_capture log;
    const str query = ask("_sip._udp.example.com", dns_code_srv);
    deliver(answer_to(query, 0x8180, 2, 0,
                      rr(pointer(12), 33, 600, u16(1) + u16(1) + u16(5060) + name("a b\r\n0 0 evil.example 5060")) +
                          rr(pointer(12), 33, 600, u16(2) + u16(1) + u16(5060) + name("good.example.com"))));
    EXPECT_EQ(lookup("_sip._udp.example.com", dns_code_srv), "2 1 good.example.com 5060\r\n");
    bool logged = false;
    for (const std::string& line : log.lines())
        logged |= line.rfind("DNS: Received an invalid or unasked-for name 6120620d0a", 0) == 0;
    EXPECT_TRUE(logged);

    const str naptr = ask("example.com", dns_code_naptr);
    deliver(answer_to(naptr, 0x8180, 1, 0,
                      rr(pointer(12), 35, 600,
                         u16(1) + u16(1) + character_string("s") + character_string("SIP+D2U") +
                             character_string("!x!\r\n1 1 s SIP+D2U - evil!") + name("_sip._udp.example.com"))));
    bool found = false;
    EXPECT_EQ(lookup("example.com", dns_code_naptr, &found), "");
    EXPECT_TRUE(found);

    const str alias = ask("alias.example.com", dns_code_a);
    deliver(answer_to(alias, 0x8180, 1, 0, rr(pointer(12), 5, 600, name("bad name.example.com"))));
    EXPECT_EQ(lookup("alias.example.com", dns_code_cname), "<none>");
    EXPECT_EQ(lookup("alias.example.com", dns_code_a, &found), "");
    EXPECT_TRUE(found);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
