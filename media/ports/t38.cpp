// The T.38 fax receiver of a media port: UDPTL and IFP coding, the called
// side of T.30 (non-ECM), T.4 line checking and the PDF document.
#include "media/ports/t38.h"

#include "media/codecs/audio_thread.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/log/log.h"
#include "sip/transaction/user_agent.h"

namespace {

// UDPTL octets beyond the end of a datagram read as 0.
int octet_at(const str& data, int position)
{
    if (position < 0 || position >= data.length()) return 0;
    return data.get_bytes()[position];
}

// Up to count octets from position, as many as the datagram holds.
str octets_from(const str& data, int position, int count)
{
    if (position >= data.length() || count <= 0) return str();
    if (count > data.length() - position) count = data.length() - position;
    return data.midstr(position, count);
}

// Sequence numbers are 16 bits: how far b lies ahead of a (negative when
// behind), the shorter way round.
int seq_distance(int a, int b)
{
    int d = (b - a) & 0xFFFF;
    return d >= 0x8000 ? d - 0x10000 : d;
}

[[maybe_unused]] constexpr int field_hdlc_data = 0;
constexpr int field_hdlc_fcs_ok = 2;
constexpr int field_hdlc_fcs_ok_sig_end = 4;
constexpr int field_t4_data = 6;
[[maybe_unused]] constexpr int field_t4_sig_end = 7;

// The ticks of the schedule and the spacing of V.21 octets: 300 bit/s
// carry one octet in 26.666 ms; frames are 250 ms apart.
constexpr int tick_us = 20000;
constexpr int octet_us = 26666;
constexpr int frame_gap_us = 250000;

// One-dimensional run-length codes: (run length, code bits as text).
struct run_code {
    int run;
    const char* bits;
};

constexpr run_code white_codes[] = {
    {0, "00110101"}, {1, "000111"}, {2, "0111"}, {3, "1000"}, {4, "1011"}, {5, "1100"}, {6, "1110"},
    {7, "1111"}, {8, "10011"}, {9, "10100"}, {10, "00111"}, {11, "01000"}, {12, "001000"}, {13, "000011"},
    {14, "110100"}, {15, "110101"}, {16, "101010"}, {17, "101011"}, {18, "0100111"}, {19, "0001100"},
    {20, "0001000"}, {21, "0010111"}, {22, "0000011"}, {23, "0000100"}, {24, "0101000"}, {25, "0101011"},
    {26, "0010011"}, {27, "0100100"}, {28, "0011000"}, {29, "00000010"}, {30, "00000011"}, {31, "00011010"},
    {32, "00011011"}, {33, "00010010"}, {34, "00010011"}, {35, "00010100"}, {36, "00010101"}, {37, "00010110"},
    {38, "00010111"}, {39, "00101000"}, {40, "00101001"}, {41, "00101010"}, {42, "00101011"}, {43, "00101100"},
    {44, "00101101"}, {45, "00000100"}, {46, "00000101"}, {47, "00001010"}, {48, "00001011"}, {49, "01010010"},
    {50, "01010011"}, {51, "01010100"}, {52, "01010101"}, {53, "00100100"}, {54, "00100101"}, {55, "01011000"},
    {56, "01011001"}, {57, "01011010"}, {58, "01011011"}, {59, "01001010"}, {60, "01001011"}, {61, "00110010"},
    {62, "00110011"}, {63, "00110100"}, {64, "11011"}, {128, "10010"}, {192, "010111"}, {256, "0110111"},
    {320, "00110110"}, {384, "00110111"}, {448, "01100100"}, {512, "01100101"}, {576, "01101000"},
    {640, "01100111"}, {704, "011001100"}, {768, "011001101"}, {832, "011010010"}, {896, "011010011"},
    {960, "011010100"}, {1024, "011010101"}, {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"},
    {1280, "011011001"}, {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"}, {1728, "010011011"},
};

constexpr run_code black_codes[] = {
    {0, "0000110111"}, {1, "010"}, {2, "11"}, {3, "10"}, {4, "011"}, {5, "0011"}, {6, "0010"}, {7, "00011"},
    {8, "000101"}, {9, "000100"}, {10, "0000100"}, {11, "0000101"}, {12, "0000111"}, {13, "00000100"},
    {14, "00000111"}, {15, "000011000"}, {16, "0000010111"}, {17, "0000011000"}, {18, "0000001000"},
    {19, "00001100111"}, {20, "00001101000"}, {21, "00001101100"}, {22, "00000110111"}, {23, "00000101000"},
    {24, "00000010111"}, {25, "00000011000"}, {26, "000011001010"}, {27, "000011001011"},
    {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"},
    {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"}, {35, "000011010011"},
    {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"}, {39, "000011010111"},
    {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"},
    {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"},
    {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"}, {55, "000000100111"},
    {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"}, {59, "000000101011"},
    {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
    {64, "0000001111"}, {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"}, {448, "000000110101"}, {512, "0000001101100"},
    {576, "0000001101101"}, {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"},
    {832, "0000001001101"}, {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Make-up codes above 1728, the same for both colours.
constexpr run_code extended_codes[] = {
    {1792, "00000001000"}, {1856, "00000001100"}, {1920, "00000001101"}, {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// A binary code tree: node 0 is the root; a leaf holds its run length.
struct code_tree {
    struct node {
        int next[2] = {-1, -1};
        int run = -1;
    };
    std::vector<node> nodes{1};

    void add(const run_code& code)
    {
        int at = 0;
        for (const char* c = code.bits; *c; ++c) {
            int bit = *c == '1';
            if (nodes[at].next[bit] < 0) {
                nodes[at].next[bit] = int(nodes.size());
                nodes.emplace_back();
            }
            at = nodes[at].next[bit];
        }
        nodes[at].run = code.run;
    }
};

code_tree build_tree(const run_code* codes, int count)
{
    code_tree tree;
    for (int i = 0; i < count; ++i) tree.add(codes[i]);
    for (const run_code& code : extended_codes) tree.add(code);
    return tree;
}

const code_tree& tree_of(int colour)
{
    static const code_tree white = build_tree(white_codes, int(std::size(white_codes)));
    static const code_tree black = build_tree(black_codes, int(std::size(black_codes)));
    return colour ? white : black;
}

// Pels: 1 white, 0 black.
constexpr int white = 1;
constexpr int black = 0;

str frame_octets(std::initializer_list<unsigned char> octets)
{
    str frame;
    for (unsigned char octet : octets) frame += char(octet);
    return frame;
}

}  // namespace

unsigned char reverse_bits(unsigned char byte)
{
    unsigned char result = 0;
    for (int i = 0; i < 8; ++i)
        if (byte & (1 << i)) result |= 0x80 >> i;
    return result;
}

t38::t38() { reset(); }

t38::~t38() { clear_page(true); }

void t38::reset()
{
    state = 0;
    state_ticks = 0;
    next_seq = 0;
    expected_seq = 0;
    remote_id.clear();
    local_id.clear();
    active = false;
    redundancy = 3;
    pages = 0;
    object_offsets.clear();
    pdf.clear();
    body_length = 0;
    document_full = false;
    schedule.clear();
    hdlc_buffer.clear();
    schedule_time = 0;
    preamble_tick = 0;
    in_preamble = false;
    dis_count = 0;
    deadline.clear();
    history.clear();
    packet.clear();
    clear_page(true);
}

void t38::set_callerid(const str& identity, const str& name)
{
    local_id = identity;
    file_name = name;
    active = true;
}

int t38::port_domain() const
{
    if (port < 0 || port > 511) return 0;
    return call_ports()[port].domain;
}

void t38::log(int level, const str& text) const
{
    int domain = port_domain();
    if (log_wanted_with_domain(log_category::MEDIA, level, domain))
        log_add_with_domain(log_category::MEDIA, level, domain, text);
}

void t38::restart()
{
    if (state != 0) set_state(0);
}

// ---- UDPTL and IFP ----

namespace {

// Our end of the fax stream as the capture shows it: the local address
// used towards the peer, learned once.
const ip_port& capture_source(call_port& owner, const ip_port& peer)
{
    if (owner.t38_source.address.empty()) {
        const udp& socket = peer.is_ipv6() ? owner.t38_socket6 : owner.t38_socket4;
        owner.t38_source = ip_port(get_ip_adr(peer.address), socket.get_port());
    }
    return owner.t38_source;
}

}  // namespace

void t38::receive(call_port& owner, const str& datagram, const ip_port& source, const rtimestamp& when)
{
    // Fax data is taken only from the peer the SDP named (its port may be
    // remapped on the way); with no address signalled, the first sender of
    // UDPTL becomes the peer.
    const str& signalled = owner.t38_destination.address;
    if (!signalled.empty() && signalled != source.address) {
        owner.t.log(6, str::sprintf("Port %d: Ignoring T.38 from %s", str::make_arg(owner.index),
                                    str::make_arg(ip_port_to_text(source))));
        return;
    }
    if (owner.capture.is_active()) owner.capture.add_packet(datagram, source, capture_source(owner, source), when);
    if (!owner.t.parse_udptl(datagram)) return;
    if (source != owner.t38_destination) {
        owner.t.log(6, str::sprintf("Port %d: Receiving T.38 from %s", str::make_arg(owner.index),
                                    str::make_arg(ip_port_to_text(source))));
        owner.t38_destination = source;
        if (source.address.length() == 4) owner.t38_socket4.set(source);
        else if (source.address.length() == 16) owner.t38_socket6.set(source);
    }
    owner.last_t38_time = when;
}

void t38::send_tick(call_port& owner)
{
    if (owner.t.empty() || owner.t38_destination.empty()) return;
    str packet = owner.t.next_packet();
    if (packet.empty()) {
        if (owner.t.error() && call_port_hooks.hangup) call_port_hooks.hangup(owner.index, str("bye"));
        return;
    }
    if (owner.capture.is_active())
        owner.capture.add_packet_now(packet, capture_source(owner, owner.t38_destination), owner.t38_destination);
    if (owner.t38_socket4.open()) owner.t38_socket4.send(packet);
    if (owner.t38_socket6.open()) owner.t38_socket6.send(packet);
}

bool t38::parse_udptl(const str& datagram)
{
    // RTP that still arrives after the switch to fax is not UDPTL.
    if (expected_seq < 0x7F00 && datagram.length() > 12 && (octet_at(datagram, 0) & 0xC0) == 0x80) return false;
    int seq = octet_at(datagram, 0) << 8 | octet_at(datagram, 1);
    if (seq_distance(expected_seq, seq) > 0) {
        log(7, str::sprintf("Port %d: Received packet with wrong sequence number (%d != %d)", str::make_arg(port),
                            str::make_arg(seq), str::make_arg(expected_seq)));
    }
    int length = octet_at(datagram, 2);
    str primary = octets_from(datagram, 3, length);
    int count = octet_at(datagram, length + 4);
    if (count >= 8) return true;
    std::vector<str> secondaries;
    int position = length + 5;
    for (int i = 0; i < count; ++i) {
        int n = octet_at(datagram, position);
        secondaries.push_back(octets_from(datagram, position + 1, n));
        position += 1 + n;
    }
    // A loss the redundancy cannot repair costs the lines it damaged, not
    // the fax: reception goes on from the oldest IFP this packet carries.
    int oldest = (seq - count) & 0xFFFF;
    if (seq_distance(expected_seq, oldest) > 0) {
        log(6, str::sprintf("Port %d: Skipping %d lost packets", str::make_arg(port),
                            str::make_arg(seq_distance(expected_seq, oldest))));
        expected_seq = oldest;
    }
    for (int i = count - 1; i >= 0; --i) handle_ifp((seq - i - 1) & 0xFFFF, secondaries[i]);
    handle_ifp(seq, primary);
    return true;
}

bool t38::handle_ifp(int seq, const str& ifp)
{
    if (seq != expected_seq) return false;
    expected_seq = (expected_seq + 1) & 0xFFFF;
    int first = octet_at(ifp, 0);
    int kind = first >> 6;
    if (kind == 1 || kind == 2) {
        log(6, str::sprintf("Port %d: Received ITP type %d", str::make_arg(port), str::make_arg(first)));
    } else if (kind == 3) {
        handle_data_fields(ifp.midstr(1));
    }
    return true;
}

void t38::handle_data_fields(const str& octets)
{
    int fields = octet_at(octets, 0);
    int position = 1;
    for (int i = 0; i < fields && position < octets.length(); ++i) {
        int head = octet_at(octets, position++);
        int type = (head >> 4) & 7;
        str data;
        if (head & 0x80) {
            int length = (octet_at(octets, position) << 8 | octet_at(octets, position + 1)) + 1;
            data = octets_from(octets, position + 2, length);
            position += 2 + length;
        }
        if (type <= 5) handle_hdlc(data, type >= 1);
        else if (type == field_t4_data) handle_page_data(data);
        else end_of_page_data(data);
    }
}

void t38::send_ifp(const str& primary)
{
    while (history.size() > redundancy) history.erase(history.begin());
    packet = str((unsigned char)(next_seq >> 8 & 0xFF), (unsigned char)(next_seq & 0xFF));
    packet += primary;
    packet += char(0);
    packet += char(history.size());
    for (auto entry = history.rbegin(); entry != history.rend(); ++entry) packet += entry->second;
    next_seq += 1;
    history[next_seq] = primary;
}

void t38::send_indicator(int value) { send_ifp(str((unsigned char)1, (unsigned char)(value * 2))); }

void t38::send_data_field(const str& field)
{
    str primary((unsigned char)(field.length() + 2), (unsigned char)0xC0, (unsigned char)0x01);
    primary += field;
    send_ifp(primary);
}

void t38::schedule_frames(const std::vector<str>& frames)
{
    schedule_time = 0;
    preamble_tick = 0;
    in_preamble = true;
    int t = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        for (int k = 0; k < frames[i].length(); ++k) {
            schedule[t] = frames[i].midstr(k, 1);
            t += octet_us;
        }
        int end = i + 1 < frames.size() ? field_hdlc_fcs_ok : field_hdlc_fcs_ok_sig_end;
        schedule[t] = str((unsigned char)0, (unsigned char)(end << 4));
        t += frame_gap_us;
    }
}

bool t38::step_schedule()
{
    if (in_preamble) {
        if (preamble_tick == 10) send_indicator(3);
        else if (preamble_tick == 11) packet.clear();
        else if (preamble_tick == 61) {
            preamble_tick = 0;
            in_preamble = false;
            return false;
        }
        preamble_tick += 1;
        return false;
    }
    if (schedule.empty()) {
        packet.clear();
        return true;
    }
    schedule_time += tick_us;
    auto earliest = schedule.begin();
    if (earliest->first <= schedule_time) {
        str entry = earliest->second;
        schedule.erase(earliest);
        if (entry.length() == 1) {
            str field((unsigned char)0x80, (unsigned char)0, (unsigned char)0);
            field += entry;
            send_data_field(field);
        } else {
            send_data_field(entry.midstr(1, 1));
        }
    }
    return false;
}

// ---- T.30 session ----

str t38::csi_frame() const
{
    str frame((unsigned char)0xFF, (unsigned char)0xC0, (unsigned char)0x02);
    str identity = local_id.leftstr(20);
    while (identity.length() < 20) identity += ' ';
    for (int i = 19; i >= 0; --i) frame += char(reverse_bits((unsigned char)identity[i]));
    return frame;
}

void t38::set_state(int new_state)
{
    state = new_state;
    state_ticks = 0;
    if (new_state == 1) {
        schedule_frames({csi_frame(), frame_octets({0xFF, 0xC8, 0x01, 0x00, 0x76, 0x1E})});
    } else if (new_state == 2) {
        deadline = rtimestamp::now();
        deadline += int64_t(5) * 1000000000;
    } else if (new_state == 4) {
        schedule_frame(frame_octets({0xFF, 0xC8, 0x21}));
    } else if (new_state == 7) {
        schedule_frame(frame_octets({0xFF, 0xC8, 0x31}));
    }
}

str t38::next_packet()
{
    // A failed session sends nothing more; the port ends the call.
    if (state == 9) return str();
    if (state == 0) {
        if (state_ticks == 20) send_indicator(0);
        else if (state_ticks == 21) packet.clear();
        state_ticks += 1;
        if (state_ticks == 30) set_state(1);
    } else if (state == 1) {
        if (step_schedule()) set_state(2);
    } else if (state == 4 || state == 7) {
        if (step_schedule()) set_state(5);
    } else if (state == 2) {
        if (!deadline.empty() && !(rtimestamp::now() < deadline)) {
            dis_count += 1;
            if (dis_count > 3) {
                log(4, str::sprintf("Port %d: Receiving FAX failed", str::make_arg(port)));
                set_state(9);
                return str();
            }
            set_state(1);
        }
    }
    return packet;
}

void t38::handle_hdlc(const str& octets, bool frame_end)
{
    hdlc_buffer += octets;
    if (!frame_end) return;
    log(6, str::sprintf("Port %d: HDLC %h", str::make_arg(port), str::make_arg(hdlc_buffer)));
    while (!hdlc_buffer.empty() && octet_at(hdlc_buffer, 0) != 0xFF) {
        hdlc_buffer = hdlc_buffer.midstr(1);
        log(4, str::sprintf("Port %d: Dropping HDLC byte", str::make_arg(port)));
    }
    while (hdlc_buffer.length() > 2 && octet_at(hdlc_buffer, 0) == 0xFF) {
        int fcf = octet_at(hdlc_buffer, 2) & 0x7F;
        int taken = 3;
        if (fcf == 0x41) {
            handle_dcs(octets_from(hdlc_buffer, 3, 3));
            taken = 6;
        } else if (fcf == 0x42) {
            handle_tsi(octets_from(hdlc_buffer, 3, 20));
            taken = 23;
        } else if (fcf == 0x72) {
            set_state(7);
        } else if (fcf == 0x74) {
            handle_eop();
        }
        hdlc_buffer = taken < hdlc_buffer.length() ? hdlc_buffer.midstr(taken) : str();
    }
}

void t38::handle_dcs(const str& fif)
{
    if (fif.length() >= 3) {
        k_factor = (octet_at(fif, 1) & 1) ? 4 : 0;
        columns = 1728;
        reference_line.value.assign(columns, white);
        coding_line.value.assign(columns, white);
        deadline.clear();
    }
    set_state(3);
}

void t38::handle_tsi(const str& identity)
{
    str id;
    for (int i = identity.length() - 1; i >= 0; --i) id += char(reverse_bits((unsigned char)identity[i]));
    remote_id = id.trim(str(" \t\r\n"));
    log(5, str::sprintf("Port %d: Receive FAX from %s", str::make_arg(port), str::make_arg(remote_id)));
}

void t38::end_of_page_data(const str& octets)
{
    handle_page_data(octets);
    if (state == 5) {
        add_page();
        clear_page(false);
        set_state(6);
    } else if (state == 3) {
        set_state(4);
    }
}

// ---- PDF document ----

void t38::add_page()
{
    if (document_full) return;
    if (int64_t(body_length) + image.length() + fax_page_object_bytes > fax_max_document_bytes) {
        document_full = true;
        log(4, str::sprintf("Port %d: FAX document reached %d bytes, page %d and later ones are dropped",
                            str::make_arg(port), str::make_arg(fax_max_document_bytes), str::make_arg(int(pages) + 1)));
        return;
    }
    // The closing objects of an earlier EOP go; the next EOP writes them
    // after this page.
    pdf = pdf.leftstr(body_length);
    if (pages == 0) {
        pdf = str::sprintf("%%PDF-1.3\n%% %c%c%c%c\n%% Generated by %s (MacOS)\n", str::make_arg((unsigned char)0xE2),
                           str::make_arg((unsigned char)0xE3), str::make_arg((unsigned char)0xCF),
                           str::make_arg((unsigned char)0xD3), str::make_arg(get_user_agent()));
    }
    int n = 4 * int(pages);
    object_offsets[n + 3] = pdf.length();
    flush_bits();
    pdf += str::sprintf(
        "%d 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Width %d\n/Height %d\n/BitsPerComponent 1\n/Length %d\n"
        "/ColorSpace /DeviceGray\n/Filter /CCITTFaxDecode\n/DecodeParms\n<< /K %d /Rows %d /Columns %d /BlackIs1 "
        "false >>\n>>\nstream\n",
        str::make_arg(n + 3), str::make_arg(columns), str::make_arg(lines), str::make_arg(image.length()),
        str::make_arg(k_factor), str::make_arg(lines), str::make_arg(columns));
    pdf += image;
    pdf += "\nendstream\nendobj\n";
    object_offsets[n + 4] = pdf.length();
    str drawing = str::sprintf("q\n610.56 0.00 0.00 794.88 0.00 -2.88 cm /I%d Do Q", str::make_arg(n + 3));
    pdf += str::sprintf("%d 0 obj\n<< /Length %d >>\nstream\n%s\nendstream\nendobj\n", str::make_arg(n + 4),
                        str::make_arg(drawing.length()), str::make_arg(drawing));
    object_offsets[n + 5] = pdf.length();
    pdf += str::sprintf("%d 0 obj\n<< /I%d %d 0 R \n>> endobj\n", str::make_arg(n + 5), str::make_arg(n + 3),
                        str::make_arg(n + 3));
    object_offsets[n + 6] = pdf.length();
    pdf += str::sprintf(
        "%d 0 obj\n<< /Type /Page\n/Parent 2 0 R\n/MediaBox [ 0 0 612 792 ]\n/Resources <<\n/ProcSet [ /PDF /ImageC "
        "/ImageB /ImageI ]\n/XObject %d 0 R >>\n/Contents [ %d 0 R ]\n\n>> endobj\n",
        str::make_arg(n + 6), str::make_arg(n + 5), str::make_arg(n + 4));
    pages += 1;
    body_length = pdf.length();
}

void t38::handle_eop()
{
    if (state == 7) return;
    set_state(7);
    // A repeated EOP writes the same document again, not a second set of
    // closing objects after the first: repeating it grows nothing.
    pdf = pdf.leftstr(body_length);
    str kids;
    for (int p = 0; p < int(pages); ++p) kids += str::sprintf("%d 0 R ", str::make_arg(4 * p + 6));
    object_offsets[1] = pdf.length();
    pdf += "1 0 obj\n<< /Type /Catalog\n/Pages 2 0 R\n\n>> endobj\n";
    object_offsets[2] = pdf.length();
    pdf += str::sprintf("2 0 obj\n<< /Type /Pages\n/Kids [ %s]\n/Count %d\n\n>> endobj\n", str::make_arg(kids),
                        str::make_arg(int(pages)));
    int xref = pdf.length();
    int size = 4 * int(pages) + 3;
    pdf += str::sprintf("xref\n0 %d \n0000000000 65535 f \n", str::make_arg(size));
    for (int j = 1; j < size; ++j) pdf += str::sprintf("00%08d 00000 n \n", str::make_arg(object_offsets[j]));
    pdf += str::sprintf("trailer\n<<\n/Size %d\n/Root 1 0 R\n>>\nstartxref\n%d\n%%%%EOF\n", str::make_arg(size),
                        str::make_arg(xref));
    log(4, str::sprintf("Port %d: Successfully received %d FAX pages from %s", str::make_arg(port),
                        str::make_arg(int(pages)), str::make_arg(remote_id)));
    append_something(str(int(pages), 1), file_name, pdf, 0, true, true, 0);
}

// ---- T.4 page data ----

void t38::handle_page_data(const str& octets)
{
    if (state != 5) return;
    for (int i = 0; i < octets.length(); ++i) {
        int octet = octet_at(octets, i);
        for (int bit = 7; bit >= 0; --bit) add_bit(octet >> bit & 1);
    }
}

void t38::add_bit(int bit)
{
    std::vector<unsigned char>& held = bits.value;
    unsigned int& count = line_bits.value;
    if (count >= max_line_bits) {
        // The line's end code was lost: drop what it held and wait for the
        // next end code before keeping bits again.
        count = 0;
        line_overflow = true;
    }
    if (count >= held.size()) held.resize(held.size() + 1000);
    held[count++] = (unsigned char)bit;
    if (bit == 0) {
        zero_run += 1;
        if (zero_run > 11) {
            zero_run = 11;
            count -= 1;
        }
        return;
    }
    if (zero_run >= 11) {
        count -= 1;
        zero_run = 0;
        if (line_overflow) {
            line_overflow = false;
            count = 0;
            return;
        }
        end_of_line();
        return;
    }
    zero_run = 0;
}

void t38::end_of_line()
{
    unsigned int& count = line_bits.value;
    if (k_factor == 0) decode_1d(0);
    else if (count > 0 && bits.value[0] == 1) decode_1d(1);
    else decode_2d(1);
    if (a0 + 1 == columns && lines >= fax_max_page_lines) {
        if (!page_cut)
            log(4, str::sprintf("Port %d: FAX page %d reached %d lines, its further lines are dropped",
                                str::make_arg(port), str::make_arg(int(pages) + 1), str::make_arg(fax_max_page_lines)));
        page_cut = true;
    } else if (a0 + 1 == columns) {
        for (unsigned int i = 0; i < count; ++i) put_bit(bits.value[i]);
        lines += 1;
        if (lines % 100 == 0) {
            log(9, str::sprintf("Port %d: Received FAX %d lines so far (%d bytes)", str::make_arg(port),
                                str::make_arg(lines), str::make_arg(image.length())));
        }
    }
    count = 0;
    zero_run = 0;
}

int t38::decode_run(int& position, int colour) const
{
    const code_tree& tree = tree_of(colour);
    const int end = int(line_bits.value);
    int total = 0;
    for (;;) {
        int at = 0;
        while (tree.nodes[at].run < 0) {
            if (position >= end) return -1;
            at = tree.nodes[at].next[bits.value[position++]];
            if (at < 0) return -1;
        }
        int run = tree.nodes[at].run;
        total += run;
        if (run < 64) return total;
    }
}

void t38::decode_1d(int start)
{
    a0 = -1;
    if (reference_line.value.empty()) return;
    std::vector<unsigned char>& line = reference_line.value;
    int colour = white;
    int p = start;
    int last_good = start;
    while (p < int(line_bits.value)) {
        int n = decode_run(p, colour);
        if (n < 0) break;
        last_good = p;
        for (int i = 0; i < n; ++i) {
            a0 += 1;
            if (a0 < columns) line[a0] = (unsigned char)colour;
        }
        colour = colour == white ? black : white;
    }
    line_bits.value = (unsigned int)last_good;
}

void t38::find_changing_elements(int colour, bool with_b2)
{
    const std::vector<unsigned char>& ref = reference_line.value;
    int i = a0 + 1;
    while (i < columns) {
        int before = i == 0 ? colour : ref[i - 1];
        if (ref[i] != colour && before == colour) break;
        ++i;
    }
    b1 = i;
    if (!with_b2) return;
    i = b1 < columns ? b1 + 1 : columns + 1;
    while (i < columns) {
        if (ref[i] == colour && ref[i - 1] != colour) break;
        ++i;
    }
    b2 = i;
}

void t38::fill_to(int position, int& colour, bool change)
{
    std::vector<unsigned char>& line = coding_line.value;
    while (a0 + 1 < position) {
        a0 += 1;
        if (a0 < columns) line[a0] = (unsigned char)colour;
    }
    if (change) colour = colour == white ? black : white;
    if (a0 < position) {
        if (position < columns) line[position] = (unsigned char)colour;
        a0 = position;
    }
}

namespace {

// Mode codes of a two-dimensional line, shortest first. For the vertical
// modes the value is a1 - b1.
constexpr int mode_horizontal = 100;
constexpr int mode_pass = 200;
struct mode_code {
    int length;
    int code;
    int mode;
};
constexpr mode_code mode_codes[] = {
    {1, 0b1, 0},         {3, 0b011, 1},       {3, 0b010, -1},     {3, 0b001, mode_horizontal},
    {4, 0b0001, mode_pass}, {6, 0b000011, 2}, {6, 0b000010, -2},  {7, 0b0000011, 3},
    {7, 0b0000010, -3},
};

}  // namespace

void t38::decode_2d(int start)
{
    a0 = -1;
    if (reference_line.value.empty() || coding_line.value.empty()) return;
    const int end = int(line_bits.value);
    int colour = white;
    int p = start;
    auto bit_at = [&](int i) { return i < end ? int(bits.value[i]) : 0; };
    // The last changing element of a line sits on the imaginary pel after
    // its end, so decoding goes on until a0 reaches the line's width.
    while (p < end && a0 < columns) {
        int length = 0;
        int code = 0;
        const mode_code* found = nullptr;
        for (const mode_code& candidate : mode_codes) {
            while (length < candidate.length) code = code << 1 | bit_at(p + length++);
            if (code == candidate.code) {
                if (p + candidate.length <= end) found = &candidate;
                break;
            }
        }
        if (!found) break;
        if (found->mode == mode_pass) {
            p += found->length;
            find_changing_elements(colour, true);
            fill_to(b2, colour, false);
        } else if (found->mode == mode_horizontal) {
            int q = p + found->length;
            int run1 = decode_run(q, colour);
            if (run1 < 0) break;
            fill_to(a0 < 0 ? run1 : a0 + run1, colour, true);
            p = q;
            int run2 = decode_run(q, colour);
            p = q;
            if (run2 < 0) continue;
            fill_to(a0 + run2, colour, true);
        } else {
            p += found->length;
            find_changing_elements(colour, false);
            fill_to(b1 + found->mode, colour, true);
        }
    }
    // A two-dimensional line is complete only when its last code reached
    // the imaginary pel after the line's end; one that stops short or runs
    // beyond it is not.
    a0 = a0 == columns ? columns - 1 : -1;
    line_bits.value = (unsigned int)p;
    reference_line.value = coding_line.value;
}

void t38::put_bit(int bit)
{
    if (bit) out_byte |= out_mask;
    out_mask >>= 1;
    if (out_mask == 0) {
        image += char(out_byte);
        out_byte = 0;
        out_mask = 128;
    }
}

void t38::flush_bits()
{
    while (out_mask != 128) put_bit(0);
}

void t38::clear_page(bool free_buffers)
{
    line_bits.value = 0;
    line_overflow = false;
    if (free_buffers) {
        std::vector<unsigned char>().swap(bits.value);
        std::vector<unsigned char>().swap(reference_line.value);
        std::vector<unsigned char>().swap(coding_line.value);
    }
    a0 = 0;
    b1 = 0;
    b2 = 0;
    zero_run = 0;
    lines = 0;
    page_cut = false;
    image.clear();
    out_byte = 0;
    out_mask = 128;
}
