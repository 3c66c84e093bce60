// Music-on-hold sources: looped files aligned to one clock and shared RTP
// streams decoded into rings.
#include "media/codecs/music_on_hold.h"

#include "media/codecs/codec_table.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"

mutex moh_rtp::moh_rtps_mutex;
int moh_sockets_generation = 0;

namespace {

int moh_rtps_count = 0;

int64_t ms_since_start()
{
    static const rtimestamp origin = rtimestamp::now();
    return rtimestamp::now().ns_since(origin) / 1000000;
}

bool loopback(const str& address)
{
    static const str v6_loopback = str(char(0), 15) + str(char(1), 1);
    static const str v4_mapped_prefix = str(char(0), 10) + str(char(0xFF), 2);
    if (address.length() == 4) return static_cast<unsigned char>(address[0]) == 127;
    if (address == v6_loopback) return true;
    return address.length() == 16 && address.leftstr(12) == v4_mapped_prefix &&
           static_cast<unsigned char>(address[12]) == 127;
}

// A sender address as the socket layer reports it, IPv4-mapped IPv6 taken
// as the IPv4 address it maps.
str plain_address(const str& address)
{
    static const str v4_mapped_prefix = str(char(0), 10) + str(char(0xFF), 2);
    if (address.length() == 16 && address.leftstr(12) == v4_mapped_prefix) return address.midstr(12);
    return address;
}

}  // namespace

int64_t (*moh_clock_ms)() = ms_since_start;

std::map<int, moh_rtp>& moh_rtps()
{
    static std::map<int, moh_rtp> streams;
    return streams;
}

int moh_rtps_size()
{
    return __atomic_load_n(&moh_rtps_count, __ATOMIC_RELAXED);
}

void moh_file::open(const str& new_source)
{
    source = new_source;
    restart = true;
    if (new_source.field(0, ':') == "rtp") {
        type = rtp_source;
        port = new_source.field(1, ':').to_int();
        if (port < 1 || port > 65535) return;
        std::map<int, moh_rtp>& streams = moh_rtps();
        moh_rtp& stream = streams[port];
        __atomic_store_n(&moh_rtps_count, int(streams.size()), __ATOMIC_RELAXED);
        if (!stream.is_open()) {
            stream.open(port);
            moh_rtp::moh_rtps_mutex.lock("moh_file::open", 0);
            position = stream.write_position;
            moh_rtp::moh_rtps_mutex.unlock("moh_file::open", 0);
        }
        // The codec belongs to the stream: the last listener to name it
        // decides for all.
        stream.set_codec(new_source.field(2, ':'));
        stream.set_sender(parse_ip_address(new_source.fields_from(3, ':')));
        return;
    }
    type = file_source;
    reader.open(new_source, true);
}

void moh_file::close()
{
    source.clear();
    reader.close();
}

str moh_file::get_10ms(int len)
{
    if (type == rtp_source) {
        auto stream = moh_rtps().find(port);
        if (stream == moh_rtps().end()) return str(char(0), len);
        const str samples = stream->second.get_samples(position, restart, len / 2);
        restart = false;
        return samples;
    }
    if (restart) {
        if (!reader.is_available()) {
            // Still loading: silence. A read that finds the file arrived
            // has taken its first 10 ms, which do not belong to this
            // moment of the music: the start is chosen below instead.
            const str piece = reader.read(len);
            if (!reader.is_available()) return piece;
            reader.rewind();
        }
        const int tenths = reader.length_ms() / 10;
        if (tenths == 0) return str(char(0), len);
        reader.skip(int(moh_clock_ms() / 10 % tenths) * 10);
        restart = false;
    }
    str piece = reader.read(len);
    if (piece.length() == len) return piece;
    reader.rewind();
    piece = reader.read(len);
    return piece.length() == len ? piece : str(char(0), len);
}

bool moh_rtp::open(int udp_port)
{
    port = udp_port;
    bool any = false;
    if (ipv6_enabled) any = socket6.bind(udp_port, str(char(0), 16), true) || any;
    if (ipv4_enabled) any = socket4.bind(udp_port, str(), true) || any;
    moh_sockets_generation++;
    return any;
}

void moh_rtp::set_codec(const str& name)
{
    const char* rtpmap = "L16B/8000";
    if (name == "l16l") rtpmap = "L16L/8000";
    else if (name == "pcmu") rtpmap = "PCMU/8000";
    else if (name == "pcma") rtpmap = "PCMA/8000";
    codec_number = register_codec(str(rtpmap));
}

void moh_rtp::on_rtp(const str& packet, const ip_port& source, const rtimestamp& now)
{
    // Only the music server may fill the ring that every caller on hold
    // hears: loopback, or the sender the source names.
    const str sender = plain_address(source.address);
    if (!loopback(sender) && (allowed_sender.empty() || sender != plain_address(allowed_sender))) return;
    if (packet.length() < 12) return;
    const unsigned char first = static_cast<unsigned char>(packet[0]);
    if ((first & 0xC0) != 0x80) return;
    int header = 12 + 4 * (first & 0x0F);
    if (first & 0x10) {
        if (header + 4 > packet.length()) return;
        const int words = (static_cast<unsigned char>(packet[header + 2]) << 8) | static_cast<unsigned char>(packet[header + 3]);
        header += 4 + 4 * words;
    }
    if (header >= packet.length()) return;
    const str sender_ssrc = packet.midstr(8, 4);
    if (ssrc.empty()) {
        ssrc = sender_ssrc;
    } else if (sender_ssrc != ssrc) {
        if (!last_packet.empty() && now.ns_since(last_packet) < rtimestamp::ms2ticks(sender_switch_ms)) return;
        ssrc = sender_ssrc;
    }
    last_packet = now;
    const str linear = decoder.decode(codec_number, packet.midstr(header), true);
    if (linear.empty()) return;
    const int count = linear.length() / 2;
    const unsigned char* bytes = linear.get_bytes();
    moh_rtps_mutex.lock("on_rtp", 0);
    for (int i = 0; i < count; i++) {
        int16_t sample;
        __builtin_memcpy(&sample, bytes + 2 * i, 2);
        samples[write_position & (ring_samples - 1)] = sample;
        write_position = int16_t(uint16_t(write_position) + 1);
    }
    moh_rtps_mutex.unlock("on_rtp", 0);
}

str moh_rtp::get_samples(int16_t& listener_position, bool restart_listener, int count)
{
    if (count <= 0) return str();
    str out(char(0), 2 * count);
    unsigned char* bytes = out.get_writable_bytes();
    moh_rtps_mutex.lock("get_samples", 0);
    if (restart_listener) listener_position = int16_t(uint16_t(write_position) - ring_samples / 2 - count / 2);
    for (int i = 0; i < count; i++) {
        const int16_t sample = samples[listener_position & (ring_samples - 1)];
        __builtin_memcpy(bytes + 2 * i, &sample, 2);
        listener_position = int16_t(uint16_t(listener_position) + 1);
        // How far the listener is behind the writer, as a 16-bit difference:
        // comparing the wrapped positions themselves would jump every
        // 65536 samples (about 8 s) when the writer wraps first.
        const int16_t behind = int16_t(uint16_t(write_position) - uint16_t(listener_position));
        if (behind > ring_samples) listener_position = int16_t(uint16_t(write_position) - ring_samples);
        else if (behind < 1) listener_position = int16_t(uint16_t(write_position) - 1);
    }
    moh_rtps_mutex.unlock("get_samples", 0);
    return out;
}
