// Bytes a transaction record holds while it absorbs repeats: N rejected calls
// (a received INVITE answered 486 over UDP), first with their records in full
// form as they were kept before the ACK (and, before records settled, for the
// whole transaction time), then after the ACK, when each has settled into its
// compact form; and N answers to BYE, which settle as soon as they are sent.
// Every allocation comes from the size-class allocator, so its carved bytes
// are the memory: each figure is measured in a child process of its own,
// from the same start, as the growth of the carved bytes over N records.
// Usage: pending_record_bench [N]   (default 20000, the record bound)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/settled_packet.h"
#include "sip/transport/sip_listening_ports.h"

namespace {

enum class phase { full, settled, bye_answers };

str loopback4()
{
    return str(127, 0, 0, 1);
}

std::string request_text(const char* method, int i, int peer_port)
{
    const std::string n = std::to_string(i);
    std::string text = std::string(method) + " sip:201@127.0.0.1 SIP/2.0\r\n" +
                       "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) +
                       ";branch=z9hG4bK-524287-1-5b6a8d1c3f0e" + n + ";rport\r\n"
                       "Max-Forwards: 70\r\n"
                       "Contact: <sip:200@127.0.0.1:" + std::to_string(peer_port) + ";transport=udp>\r\n"
                       "To: <sip:201@example.org>\r\n"
                       "From: \"Desk 200\" <sip:200@example.org>;tag=8c1e5d47" + n + "\r\n"
                       "Call-ID: 6f2d9a8e31c04b7f9e1d2c3b4a5f" + n + "@192.0.2.50\r\n"
                       "CSeq: 1 " + method + "\r\n"
                       "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE\r\n"
                       "Supported: replaces, norefersub, extended-refer, timer\r\n"
                       "User-Agent: desk phone 1.0\r\n";
    if (std::string(method) == "INVITE") {
        const std::string sdp = "v=0\r\no=- 3849567320 3849567320 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                "t=0 0\r\nm=audio 50000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";
        text += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    } else {
        text += "Content-Length: 0\r\n\r\n";
    }
    return text;
}

sip_message received(const std::string& text)
{
    return sip_message(str(text.c_str()), transport_type(transport_type::udp));
}

// One child: makes n records of the phase and prints the carved bytes they
// added per record, and the length of one answer's text.
void measure(phase kind, int n, int peer_port)
{
    srv_run_mutex.lock();
    // A warm start: the first record of each kind carves the slabs that any
    // number of them share (sockets, the timer queue, first map nodes).
    int sent_length = 0;
    uint64_t before = 0;
    for (int i = -1; i < n; i++) {
        if (i == 0) before = str::allocated_size;
        const bool invite = kind != phase::bye_answers;
        const sip_message request = received(request_text(invite ? "INVITE" : "BYE", i + 1, peer_port));
        sip_message answer = invite ? sip_message(486, str("Busy Here"), request) : sip_message(200, str("OK"), request);
        answer.to.set_tag(str(("b4c2" + std::to_string(i + 1)).c_str()));
        send_packet(answer);
        const int32_t number = last_pending_packet_number;
        if (pending_packet* full = find_pending_packet(number)) {
            sent_length = full->sent_text.length();
            // Before records settled the text was not kept after sending.
            if (kind == phase::full) full->sent_text = str();
        } else if (const settled_packet* settled = find_settled_packet(number)) {
            sent_length = settled->wire_text().length();
        }
        if (kind == phase::settled) {
            // The caller's ACK ends the transaction: the record settles.
            sip_message ack = received(request_text("ACK", i + 1, peer_port));
            ack.cseq = request.cseq;
            message_repetition(ack, str("udp"));
        }
    }
    const uint64_t grown = str::allocated_size - before;
    const int full_records = int(pending_packets.size());
    const int settled_records = int(settled_packets.size());
    srv_run_mutex.unlock();
    const char* name = kind == phase::full      ? "486 to INVITE, full (before)"
                       : kind == phase::settled ? "486 to INVITE, settled after ACK"
                                                : "200 to BYE, settled when sent";
    std::printf("%-34s %7d full %7d settled  %6.0f bytes/record  (answer text %d bytes)\n", name, full_records,
                settled_records, double(grown) / n, sent_length);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (n <= 0) return 2;
    // The transactions must all stay: no bound in the way.
    pending_packet_limit = n * 4;
    udp peer;
    srv_run_mutex.lock();
    const bool bound = sip_sockets[str("udp:1")].bind(0, loopback4(), false) && peer.bind(0, loopback4(), false);
    srv_run_mutex.unlock();
    if (!bound) {
        std::fprintf(stderr, "no loopback socket\n");
        return 1;
    }
    std::printf("%d records each; carved bytes of the size-class allocator per record\n", n);
    double figures[3] = {};
    for (phase kind : {phase::full, phase::settled, phase::bye_answers}) {
        int out[2];
        std::fflush(stdout);
        if (pipe(out) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            dup2(out[1], 1);
            measure(kind, n, peer.get_port());
            _exit(0);
        }
        close(out[1]);
        char line[512];
        size_t got = 0;
        for (ssize_t r; got < sizeof line - 1 && (r = read(out[0], line + got, sizeof line - 1 - got)) > 0;) got += size_t(r);
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got == 0) return 1;
        line[got] = 0;
        std::fputs(line, stdout);
        const char* per = std::strstr(line, " settled  ");
        figures[int(kind)] = per ? std::atof(per + 10) : 0;
    }
    if (figures[1] > 0) std::printf("full / settled: %.1f\n", figures[0] / figures[1]);
    return 0;
}
