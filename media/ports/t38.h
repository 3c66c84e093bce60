// The receive-only T.38 fax terminal of a media port: UDPTL packets and
// their IFPs in both directions, the called side of the T.30 session, the
// T.4 page data and the PDF document the pages become. It never touches a
// socket: the port hands it datagrams and takes one packet per 20 ms tick.
// Runs on the RTP thread (and set-up on the SIP thread) under srv_run_mutex.
#pragma once
#include <map>
#include <vector>
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

class call_port;
class ip_port;

// A member that a copy of its owner does not take over: the copy starts
// with the default value (the line buffers of a fax belong to one receiver).
template <class value_type>
struct fresh_on_copy {
    value_type value{};
    fresh_on_copy() = default;
    fresh_on_copy(const fresh_on_copy&) {}
    fresh_on_copy& operator=(const fresh_on_copy&)
    {
        value = value_type{};
        return *this;
    }
};

class t38 {
public:
    t38();
    ~t38();
    t38(const t38&) = default;
    t38& operator=(const t38&) = default;

    // Set-up and identity.
    void reset();
    void set_port(int slot) { port = slot; }
    void set_callerid(const str& identity, const str& name);
    int port_domain() const REQUIRES(srv_run_mutex);
    bool empty() const { return !active; }
    bool error() const { return state == 9; }
    void restart();

    // Transport. A datagram read from the port's T.38 sockets, and the
    // port's packet of one 20 ms sending tick.
    static void receive(call_port& owner, const str& datagram, const ip_port& source, const rtimestamp& when)
        REQUIRES(srv_run_mutex);
    static void send_tick(call_port& owner) REQUIRES(srv_run_mutex);
    bool parse_udptl(const str& datagram) REQUIRES(srv_run_mutex);
    bool handle_ifp(int seq, const str& ifp) REQUIRES(srv_run_mutex);
    void handle_data_fields(const str& octets) REQUIRES(srv_run_mutex);
    void send_indicator(int value);
    void send_data_field(const str& field);
    void send_ifp(const str& primary);
    void schedule_frames(const std::vector<str>& frames);
    void schedule_frame(const str& frame) { schedule_frames({frame}); }
    bool step_schedule();

    // T.30 session.
    str next_packet() REQUIRES(srv_run_mutex);
    void set_state(int new_state);
    void handle_hdlc(const str& octets, bool frame_end) REQUIRES(srv_run_mutex);
    void end_of_page_data(const str& octets) REQUIRES(srv_run_mutex);
    void handle_dcs(const str& fif);
    void handle_tsi(const str& identity) REQUIRES(srv_run_mutex);

    // PDF document.
    void add_page() REQUIRES(srv_run_mutex);
    void handle_eop() REQUIRES(srv_run_mutex);

    // T.4 page data.
    void handle_page_data(const str& octets) REQUIRES(srv_run_mutex);
    void add_bit(int bit) REQUIRES(srv_run_mutex);
    void end_of_line() REQUIRES(srv_run_mutex);
    void decode_1d(int start);
    void decode_2d(int start);
    int decode_run(int& position, int colour) const;
    void find_changing_elements(int colour, bool with_b2);
    void fill_to(int position, int& colour, bool change);
    void put_bit(int bit);
    void flush_bits();
    void clear_page(bool free_buffers);

    // Frames this receiver sends.
    str csi_frame() const;

    int state = 0;
    int state_ticks = 0;
    std::map<int, int> object_offsets;
    int port = 512;
    int next_seq = 0;
    int expected_seq = 0;
    str hdlc_buffer;
    str remote_id;
    str local_id;
    // The receiver runs once it has been switched on for a call, whether or
    // not the port's party has a name to announce.
    bool active = false;
    str file_name;
    unsigned int pages = 0;
    str image;
    unsigned char out_byte = 0;
    unsigned char out_mask = 128;
    str pdf;
    // Bytes of pdf that the pages take; the closing objects of the last
    // EOP follow them and are written anew with each EOP or page.
    int body_length = 0;
    // The document reached its bound: later pages are dropped.
    bool document_full = false;
    int k_factor = 0;
    int columns = 1728;
    std::map<int, str> history;
    str packet;
    unsigned int redundancy = 3;
    std::map<int, str> schedule;
    int schedule_time = 0;
    int preamble_tick = 0;
    bool in_preamble = false;
    rtimestamp deadline;
    int dis_count = 0;
    fresh_on_copy<unsigned int> line_bits;
    fresh_on_copy<std::vector<unsigned char>> bits;
    fresh_on_copy<std::vector<unsigned char>> reference_line;
    fresh_on_copy<std::vector<unsigned char>> coding_line;
    // Set when the current line outgrew its bound: its bits are discarded
    // up to the next end-of-line code.
    bool line_overflow = false;
    int a0 = 0;
    int b1 = 0;
    int b2 = 0;
    int zero_run = 0;
    int lines = 0;
    // The page reached its longest: its further lines are dropped.
    bool page_cut = false;

private:
    void log(int level, const str& text) const REQUIRES(srv_run_mutex);
};

// Bits one line may hold before its end code: the longest one-dimensional
// coding of 1728 alternating pels stays well below it. A line that runs
// longer (its end code lost) is dropped instead of growing without limit.
constexpr unsigned int max_line_bits = 1728 * 14;

// Lines a page keeps: well beyond the longest paper a fax machine feeds
// (B4 at the fine resolution the receiver offers is 2800 lines), so that a
// page whose end never comes stops growing; its further lines are dropped.
constexpr int fax_max_page_lines = 4000;
// Bytes a received document may hold: hundreds of pages of dense print,
// within the eight digits its cross-reference table gives each offset.
// Pages beyond it are dropped and the document ends with those it holds,
// so a sender that never stops fills neither memory nor disk.
constexpr int fax_max_document_bytes = 20000000;
// What the objects of a page add to its image data, with room to spare.
constexpr int fax_page_object_bytes = 1024;

// The octet with its bit order reversed (bit 0 becomes bit 7).
unsigned char reverse_bits(unsigned char byte);
