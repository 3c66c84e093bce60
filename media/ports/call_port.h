// call_port: the record of one SIP call leg in the engine half, its dialog
// state and its media (sockets, addresses, SDP, keys, frame queues, timers).
// The 512 records live in the table of call_ports.h for the whole process
// and serve call after call: call_port::init readies one for a leg and
// call_port::clear empties it (port_setup.cpp). Every member is read and
// written under srv_run_mutex only.
#pragma once
#include <list>
#include <map>
#include <set>
#include <vector>

#include "core/string/str.h"
#include "engine/dialog_key.h"
#include "media/codecs/codec.h"
#include "media/codecs/codec_table.h"
#include "media/codecs/dtmf.h"
#include "media/codecs/music_on_hold.h"
#include "media/codecs/read_file.h"
#include "media/codecs/write_file.h"
#include "media/codecs/tone_detection.h"
#include "media/ports/frame_queue.h"
#include "media/ports/rtcp_xr.h"
#include "media/ports/rtp_capture.h"
#include "media/ports/srtp_context.h"
#include "media/ports/stream_lock.h"
#include "media/ports/t38.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sdp.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "sip/transport/call_leg_slots.h"

inline bool valid_port_slot(int slot)
{
    return slot >= 0 && slot < call_leg_slots;
}

class call_port {
public:
    using outgoing_buffer = ::outgoing_buffer;

    // The route set of one remote tag.
    struct route_set {
        bool learned = false;
        std::vector<from_to_spec> routes;
    };

    // One received packet waiting in the reorder buffer.
    struct reorder_entry {
        // Extended RTP sequence number.
        int sequence = 0;
        int codec_number = -1;
        str payload;
    };
    // Packets the reorder buffer holds back, and numbers it remembers as
    // released, so that a duplicate arriving late is still known.
    static constexpr int reorder_slots = 4;

    // One media stream of the call that is relayed unchanged (video, for
    // instance): its socket, when a packet last came on it and where the
    // packets relayed into it go (passthrough_streams.h).
    struct transparent_port {
        udp socket;
        // Where the stream's packets go: the signalled address until the
        // stream latched, then its latched source.
        ip_port destination;
        // The lock of what the stream's peer sends (stream_lock.h); its
        // first_sent is when the stream first sent to the peer.
        stream_lock_state lock;
        // The signalled address is one the peer's signalling showed.
        bool signalled_shown = false;
        // The stream is RTP (video): only an RTP packet may latch it, and
        // only one keeps the call alive.
        bool carries_rtp = false;
        // Packets sent to destination while it had not shown itself.
        int unproven_sent = 0;
        int foreign_packets = 0;
    };

    // One recording of the port, keyed by the recording's id. Destroying it
    // closes its writer: the file is finished and reported.
    struct record_entry {
        str record_file;
        write_file record_writer;
        // GSM 06.10 (WAV 49) instead of G.711 µ-law (WAV 7).
        bool record_compress = false;
        // Seconds; 0 for no limit.
        int record_duration = 0;
        bool record_append = false;
    };

    call_port() = default;
    // A record has one place in the table for the life of the process: its
    // timers and the slots other ports keep of it depend on that.
    call_port(const call_port&) = delete;
    call_port& operator=(const call_port&) = delete;

    // Set-up and clearing (port_setup.cpp).
    void init(const str& new_call_id) REQUIRES(srv_run_mutex);
    void clear() REQUIRES(srv_run_mutex);
    void set_conference(int conference) REQUIRES(srv_run_mutex);
    // The play list, blank-separated prompt files: the list the port holds
    // already goes on unchanged; another one replaces it from its first
    // file; an empty one stops playing.
    void set_play_file(const str& list, bool cache) REQUIRES(srv_run_mutex);
    // Media operations the commands set (media_operations.cpp).
    void set_playback_speed(int speed) { player.set_speed(speed); }
    // A file, "rtp:PORT:CODEC", or empty to stop the music.
    void set_moh_file(const str& source) REQUIRES(srv_run_mutex);
    // An empty file stops the recording with the id; another starts it
    // anew (a running one is finished first).
    void set_recording(const str& id, const str& file, bool compress, int duration, bool append)
        REQUIRES(srv_run_mutex);
    // The recording's file gets the name once it is finished.
    void change_record_filename(const str& id, const str& name);
    // The partner leg's port when exactly one port receives this one's media.
    void update_codec_hint();
    // Whether a re-INVITE can carry the partner's change: both legs
    // answered and exactly one partner.
    bool can_reinvite() const REQUIRES(srv_run_mutex);
    // Re-offers the media of whichever of the two legs can take it
    // (codec_negotiation.cpp).
    void reinvite() REQUIRES(srv_run_mutex);
    void set_duration_limit(int seconds, const str& text) REQUIRES(srv_run_mutex);
    void set_savp(bool on);
    void clear_sip_timing();

    // Takes over what the other port plays (a caller moved to another leg
    // keeps hearing the same announcement), joins its conference and takes
    // its ring limit; stops sending into its own destinations (call_ports.cpp).
    void move_ivr_from(const call_port& other) REQUIRES(srv_run_mutex);

    // The port's SIP message log (port_packet_log.cpp).
    void add_sip_log(const str& message, const str& direction, const str& peer, bool quiet) REQUIRES(srv_run_mutex);

    // Frame queues, each keyed by (source slot, kind) (frame_queue.cpp).
    // Index 0 or 1 of the queue with the key, -1 when none has it.
    int find_obuf(int source, int kind) const;
    // Gives the key the first free queue, emptied; with both taken nothing
    // happens and the key's frames are dropped. Callers attach a key only
    // when it is not attached yet.
    void attach_obuf(int source, int kind);
    void detach_obuf(int source, int kind);
    void clear_jitter(int source, int kind);
    void append_frame(int source, int kind, int codec, const str& frame);
    void insert_frame(int source, int kind, int codec, int32_t timestamp, const str& frame);
    void set_oob(int source, int kind, int32_t timestamp, const str& identity, char event);
    // The ring of 10 ms pieces this port received, for recordings and taps.
    // The sending clock takes one piece a tick, so a packet a little late
    // for its tick would leave a hole in a recording; pieces are taken only
    // once rec_cushion_frames wait (again after the ring ran dry). That
    // also bridges the reorder buffer's start, which lets a stream's first
    // packet through at once and the next ones only once four wait.
    void push_received(const str& piece);
    str pop_received();
    static constexpr int rec_cushion_frames = 6;
    int rec_size() const { return (rec_write - rec_read + frame_ring_slots) % frame_ring_slots; }

    // RTP receive (rtp_receive.cpp): one datagram of the port's RTP socket,
    // its sender and the time the thread's wait ended.
    void receive_rtp(const str& data, const ip_port& source, const rtimestamp& arrival) REQUIRES(srv_run_mutex);
    // Answers a STUN Binding Request with the address it came from.
    void answer_stun(const str& data, const ip_port& source, const rtimestamp& arrival) REQUIRES(srv_run_mutex);
    // A packet the stream lock turned away: counted, and logged now and then.
    void count_foreign(const ip_port& source, const str& packet_ssrc) REQUIRES(srv_run_mutex);

    // RTCP (rtcp.cpp): one datagram of either RTCP socket, a sender report
    // of the peer, the periodic compound report, one compound packet in
    // clear to the peer, and the BYE at the end of the call (once).
    void receive_rtcp(const str& data, const ip_port& sender, const rtimestamp& arrival) REQUIRES(srv_run_mutex);
    void handle_sender_report(const str& report, const atimestamp& arrival) REQUIRES(srv_run_mutex);
    void send_rtcp_report() REQUIRES(srv_run_mutex);
    void send_rtcp(const str& clear) REQUIRES(srv_run_mutex);
    void send_rtcp_bye(const str& reason) REQUIRES(srv_run_mutex);
    bool do_rtcp_xr() const { return xr.enabled(); }
    // The sender is the signalled peer or the source the RTP stream is
    // locked to.
    bool rtcp_from_peer(const ip_port& sender) const;
    // The single call points of SRTCP: false when the packet must not be
    // used or sent.
    bool srtcp_unprotect(str& packet);
    bool srtcp_protect(str& packet);

    // Reorder buffer (reorder_buffer.cpp): the linear audio released for a
    // packet, possibly empty; new_stream after an SSRC change.
    str reorder_decode(int sequence, int codec_number, const str& payload, bool new_stream) REQUIRES(srv_run_mutex);
    // Decodes and removes the oldest count waiting entries, oldest first.
    str release_reordered(int count) REQUIRES(srv_run_mutex);

    // Digits and INFO bodies (dtmf_forwarding.cpp). report_dtmf takes an
    // RFC 4733 event code or a detected character.
    void report_dtmf(char input) REQUIRES(srv_run_mutex);
    void forward_dtmf_info(char digit) REQUIRES(srv_run_mutex);
    // A digit the peer sent by INFO, on to every port this one sends into
    // as that port's peer takes digits: INFO, or an RFC 4733 event.
    void forward_info_digit(char input) REQUIRES(srv_run_mutex);
    // The digits held while there was no destination, on to the first one.
    void forward_unrouted_digits() REQUIRES(srv_run_mutex);
    void forward_aoc(const str& body) REQUIRES(srv_run_mutex);
    void forward_info_text(const str& body) REQUIRES(srv_run_mutex);

    // The next 10 ms this port sends, encoded in the codec (frame_producer.cpp).
    str get_10ms(int codec_number) REQUIRES(srv_run_mutex);
    // A 10 ms frame of linear audio into the listen queue of every listener.
    void send_to_listeners(const str& frame) REQUIRES(srv_run_mutex);

    // RTP sending (rtp_sending.cpp): one packet's worth on the sending clock
    // (fax, hold, telephone-event or voice), and the single packet forms.
    void send_batch() REQUIRES(srv_run_mutex);
    void send_voice_batch() REQUIRES(srv_run_mutex);
    // A voice packet with this port's header; an empty payload sends nothing.
    void send_rtp(const str& payload, int payload_type) REQUIRES(srv_run_mutex);
    void send_comfort_noise() REQUIRES(srv_run_mutex);
    // A complete packet unchanged (STUN answers, ZRTP), not to multicast.
    void send_raw(const str& packet, const rtimestamp& received) REQUIRES(srv_run_mutex);
    // A relayed payload under this port's header; the caller has set tx_seq
    // and tx_timestamp from the relay offsets.
    void send_passthrough(const str& payload, bool marker, int payload_type, const rtimestamp& received)
        REQUIRES(srv_run_mutex);
    // A packet of a source in pass-through mode, under this port's sequence
    // and clock: the offsets between the two are taken at the first packet
    // of a relay and again when the source's stream changes (new_stream), so
    // the peer sees one continuous stream across a change of source.
    void send_relayed(int source_seq, int32_t source_timestamp, bool new_stream, const str& payload, bool marker,
                      int payload_type, const rtimestamp& received) REQUIRES(srv_run_mutex);

    // Telephone-events relayed from another port (telephone_events.cpp).
    void send_event_batch() REQUIRES(srv_run_mutex);
    // One batch of the event played for a digit by INFO, when one plays or
    // is due; false when the batch is the port's audio.
    bool send_info_event_batch() REQUIRES(srv_run_mutex);
    str build_event_packet(int code, int duration, bool end) REQUIRES(srv_run_mutex);
    void send_inband_dtmf(int code) REQUIRES(srv_run_mutex);

    // Where received media goes and where RTP leaves (rtp_destinations.cpp).
    // Every change of destinations goes through these, since they note
    // which call the destination slot held when it was connected.
    void add_destination(int slot) REQUIRES(srv_run_mutex);
    void remove_destination(int slot) REQUIRES(srv_run_mutex);
    // The port in a destination slot when it still holds the call it held
    // when it was connected, else null: a slot freed and taken by another
    // call in between must not get this call's media.
    call_port* destination_port(int slot) REQUIRES(srv_run_mutex);
    void add_listener(int slot) REQUIRES(srv_run_mutex);
    void remove_listener(int slot) REQUIRES(srv_run_mutex);
    // Chooses and applies where RTP goes; false while no address is usable.
    bool update_rtp_destination() REQUIRES(srv_run_mutex);
    void set_local_identity(const ip_port& destination) REQUIRES(srv_run_mutex);
    void send_multicast(const str& packet) REQUIRES(srv_run_mutex);

    // The leg's session descriptions (media/ports/port_sdp.cpp): rewrites the
    // audio sections of local_sdp from the port's codecs, key, packet time,
    // RTCP XR wishes and the peer's direction before every offer or answer.
    void update_local_sdp() REQUIRES(srv_run_mutex);
    // Replaces the first crypto line of each audio section after srtp_tx_key
    // changed; adds none where there was none.
    void update_crypto_attribute() REQUIRES(srv_run_mutex);
    // A fixed send codec, for legs that only send (multicast paging).
    void set_codec(int codec_number) REQUIRES(srv_run_mutex);
    void set_sdp_dest(const ip_port& address) REQUIRES(srv_run_mutex);
    // The CNAME of the port's RTCP reports; its closing zero byte is part of
    // the value that goes out.
    void set_sdes(const str& text);
    // A slot of 0 to 511; anything else leaves the hint as it is.
    void set_codec_hint(int slot);

    // Codec negotiation (media/ports/codec_negotiation.cpp): codecs, the
    // available list, from preferred_codecs, what the partner leg's peer
    // listed (codec_hint) and what this leg's peer accepts.
    void update_codec_list() REQUIRES(srv_run_mutex);
    // Blank-separated codec names or payload types; empty takes the
    // installation's preference. Telephone-event is always added.
    void set_codec_preference(const str& names, bool lock, const str& mode) REQUIRES(srv_run_mutex);

    // The peer's session descriptions (sip/legs/remote_sdp.cpp). Keys of an
    // SDES crypto line are taken only from a message that came over TLS.
    // Always true: a description the port cannot use changes what it can
    // and is never an error to the caller.
    bool process_remote_sdp(const sdp& description, bool over_tls) REQUIRES(srv_run_mutex);

    // Offer/answer and codec choice (sip/legs/offer_answer.cpp).
    void set_sdp_type();
    void choose_codec() REQUIRES(srv_run_mutex);
    // Carries local_sdp (or the relayed description) to the peer in the
    // right message: the answer to its INVITE, an UPDATE or a re-INVITE.
    void send_codec_update() REQUIRES(srv_run_mutex);
    void refresh_codecs() REQUIRES(srv_run_mutex);
    // Before an incoming leg is answered: without a common codec the leg
    // gets 415 "Unsupported Media Type" and is hung up with "bye".
    void connect_media() REQUIRES(srv_run_mutex);
    // Answers the peer's UPDATE (stored as received_request).
    void answer_update(const sip_message& update) REQUIRES(srv_run_mutex);
    // The description relayed to the peer while media of other kinds passes
    // through unchanged: the first destination's peer description, localized.
    sdp make_passthrough_sdp() REQUIRES(srv_run_mutex);

    // SRTP keys of the leg (sip/legs/srtp_keys.cpp): note each key set once
    // it changed, and forget both when a new dialog starts on the port.
    void setup_srtp_rx() REQUIRES(srv_run_mutex);
    void setup_srtp_tx() REQUIRES(srv_run_mutex);
    void clear_srtp() REQUIRES(srv_run_mutex);
    // Keys of a completed DTLS-SRTP handshake (RFC 5764 4.2): the 60 bytes of
    // keying material, the protection profile, the MKI text ("value:length"
    // or empty) and our end of the connection ("client" or "server"). A
    // profile other than the two AES-CM ones is refused: nothing changes.
    bool set_dtls_keys(const str& material, int protection_profile, const str& mki, const str& connection_end)
        REQUIRES(srv_run_mutex);

    // The RFC 6035 session report of the leg at its end
    // (sip/legs/voice_quality_report.cpp).
    str get_vq_report() const REQUIRES(srv_run_mutex);
    // The report every hangup posted for the leg carries: made when first
    // asked and kept until the port is cleared. The first hangup the
    // control half reads ends the leg there, so a later one (the request
    // router's after the port's own BYE handling posted the end) needs no
    // report of its own.
    str get_hangup_report() REQUIRES(srv_run_mutex);

    // What the offer/answer code asks of the leg's dialog: answers to the
    // peer's INVITE (received_invite), the requests the leg sends, the
    // Contact of a response and the end of the leg. Defined with the dialog
    // core of the call legs.
    void send_invite_response(int status, const str& reason) REQUIRES(srv_run_mutex);
    void send_invite_response(int status, const str& reason, const sdp& description) REQUIRES(srv_run_mutex);
    void send_request(sip_message& request) REQUIRES(srv_run_mutex);
    void set_response_contact(sip_message& response, const sip_message& request) REQUIRES(srv_run_mutex);
    void hangup(const str& reason) REQUIRES(srv_run_mutex);

    // The SIP side of the leg, defined by the call legs (sip/legs/). Each
    // runs under srv_run_mutex on the SIP thread, the engine timer thread or
    // an audit of the RTP thread.
    // Every request of the leg's dialog, the initial INVITE included, and
    // the requests replayed once the control half has answered.
    void handle_request(sip_message& request) REQUIRES(srv_run_mutex);
    // The request is one the leg itself sent that has come back.
    bool is_own_request(const sip_message& request) const;
    // Whether a request of the leg's dialog may reach it: one from the
    // leg's own peer (its address or connection, the phone's registration,
    // the trunk's addresses) or from the control half's link goes on; any
    // other is challenged with the leg's account's credentials and goes on
    // once it proves them, and is refused 403 on a trunk leg or a leg
    // without an account. A CANCEL goes on (its INVITE's transaction
    // matches it); an ACK that cannot be answered is dropped. True: go on.
    bool admit_request(sip_message& request, bool from_control_half) REQUIRES(srv_run_mutex);
    bool from_own_peer(const sip_message& request) const REQUIRES(srv_run_mutex);
    // Takes the message's source (and connection) as where the peer is.
    void note_peer(const sip_message& message);
    // Option tags and the User-Agent of any request or response of the peer.
    void learn_peer_options(const sip_message& message) REQUIRES(srv_run_mutex);
    // The first SDP of a message of the peer; false when it was refused.
    bool take_message_sdp(const sip_message& message) REQUIRES(srv_run_mutex);
    // The peer's INVITE or re-INVITE, already stored as received_invite.
    void handle_invite() REQUIRES(srv_run_mutex);
    // The Digest check of a request under the leg's dialog policy; true when
    // it answered the request itself.
    bool challenge_required(sip_message& request) REQUIRES(srv_run_mutex);
    // Frees the leg of a caller that did not pass (challenged, refused or
    // over the call rate), with a log line saying why.
    void end_unauthenticated(const char* why) REQUIRES(srv_run_mutex);
    // A second identical final answer to the same INVITE; records the status
    // otherwise.
    bool is_repeated_final(int status);
    // A response to received_request when it still is the request of that
    // CSeq number and method; a final one empties received_request.
    void respond(int status, const str& reason, uint32_t cseq, const str& method, const str& header_name = str(),
                 const str& header_value = str()) REQUIRES(srv_run_mutex);
    void answer_refer(int status, uint32_t cseq, const str& reason) REQUIRES(srv_run_mutex);
    void handle_cancel(const sip_message& cancel) REQUIRES(srv_run_mutex);
    void handle_bye(const sip_message& bye) REQUIRES(srv_run_mutex);
    void handle_refer(const sip_message& refer) REQUIRES(srv_run_mutex);
    void handle_prack(const sip_message& prack) REQUIRES(srv_run_mutex);
    void handle_info(const sip_message& info) REQUIRES(srv_run_mutex);
    // Ends the dialog with the remote tag given.
    void send_bye(const str& remote_tag) REQUIRES(srv_run_mutex);
    // The SIP status the control half gives the leg; it never moves back.
    void set_state_code(int code, const str& reason) REQUIRES(srv_run_mutex);
    // Cancels the open INVITE once a provisional answer to it came (RFC
    // 3261 9.1: before one, a CANCEL may overtake its INVITE, or reach a
    // hop that knows nothing of it yet); until then the wish is kept and
    // note_provisional_answer sends it. The INVITE's own time-out sends it
    // at once.
    void send_cancel(bool invite_timed_out = false) REQUIRES(srv_run_mutex);
    void note_provisional_answer() REQUIRES(srv_run_mutex);

    // The outgoing side of the leg (sip/legs/). Binding to an engine trunk,
    // the Contact and the leg's INVITE (outgoing_invite.cpp).
    void set_trunk(const str& name) REQUIRES(srv_run_mutex);
    void make_contact() REQUIRES(srv_run_mutex);
    // The leg's INVITE to its peer: the first one (an outgoing leg given a
    // state code below 200), after a followed redirect, or to start T.38.
    void send_invite() REQUIRES(srv_run_mutex);
    // Switching the port to T.38 fax reception (sip/legs/t38_setup.cpp): by
    // the StartT38 command or a peer's offer, the port's T.38 description,
    // and where the peer's T.38 goes.
    // Without send_offer the port answers the peer's offer instead of making
    // its own, which would cross the peer's pending re-INVITE.
    void start_t38(const str& file_name, bool send_offer = true) REQUIRES(srv_run_mutex);
    bool accept_t38_offer(const sdp& offer) REQUIRES(srv_run_mutex);
    void read_t38_destination(const sdp& description) REQUIRES(srv_run_mutex);
    void set_t38_sdp() REQUIRES(srv_run_mutex);
    // Route sets by remote tag (route_set.cpp): the initial route of a call
    // the engine makes (the target last), the sets learned from the peer's
    // INVITE or from the responses to ours, and how a request follows one.
    void set_initial_route(const std::vector<from_to_spec>& routes, const str& proxy, const str& registration)
        REQUIRES(srv_run_mutex);
    void learn_route_set(const sip_message& message) REQUIRES(srv_run_mutex);
    void log_route_set(const str& tag) REQUIRES(srv_run_mutex);
    // Sets the request URI, Route list, strict routing and outbound proxy of
    // a request of the leg; false when the leg has no route for it.
    bool apply_route_set(sip_message& request) const;
    // Requests the leg sends (leg_requests.cpp); send_request finishes and
    // sends each of them.
    void set_request_contact(sip_message& request, const str& user);
    void send_info_dtmf(char digit) REQUIRES(srv_run_mutex);
    void send_info_aoc(const str& body) REQUIRES(srv_run_mutex);
    void send_info_text(const str& body) REQUIRES(srv_run_mutex);
    void notify_talk(const str& event) REQUIRES(srv_run_mutex);
    void notify_dialog(const str& event, const str& type, const str& body, const str& subscription)
        REQUIRES(srv_run_mutex);
    // The caller shown to the peer changed (P-Asserted-Identity): sent at
    // once inside a dialog the peer holds, else once the peer holds it.
    void send_cid(const str& caller_id) REQUIRES(srv_run_mutex);
    // The peer now holds the dialog: a waiting caller-id update goes out.
    void dialog_held_by_peer() REQUIRES(srv_run_mutex);
    // Responses to the leg's own requests (leg_responses.cpp). The response
    // router may find the status changed afterwards (a followed redirect).
    void handle_response(sip_message& response) REQUIRES(srv_run_mutex);
    void handle_invite_response(sip_message& response) REQUIRES(srv_run_mutex);
    // Ends the open INVITE here as if it had timed out: the leg hears a
    // local 408 through the response router, reports it and ends. What is
    // still open toward the peer ends in the transaction layer.
    void give_up_invite() REQUIRES(srv_run_mutex);
    void send_prack(const str& tag, const str& rack) REQUIRES(srv_run_mutex);
    void send_ack(const str& tag) REQUIRES(srv_run_mutex);
    void send_error_ack(const str& tag) REQUIRES(srv_run_mutex);
    void clear_open_request() { other_request.clear(); }
    void note_response_delay();

    // Readers and setters of one member.
    bool empty() const { return index < 0; }
    bool is_sip() const { return !route_sets.empty(); }
    // Media sockets are for legs we placed and for callers that passed
    // their check, not for whoever sends an INVITE.
    bool may_open_media() const { return !incoming || caller_authenticated; }
    int get_state_code() const { return state_code; }
    str get_disconnect_reason() const { return disconnect_reason; }
    bool is_disconnected() const { return disconnected; }
    bool sending() const { return send_active; }
    // A prompt or music of the port's own plays to its peer.
    bool plays_own_media() const { return !play_list_text.empty() || moh.is_open(); }
    int get_send_codec() const { return send_codec; }
    str get_send_codec_name() const REQUIRES(srv_run_mutex) { return send_codec < 0 ? str() : codec_name(send_codec); }
    // Stores the codec the port sends and tells the control half its name.
    void set_send_codec(int codec_number) REQUIRES(srv_run_mutex);
    const ip_port& get_local_rtp_identity() const { return local_rtp_identity; }
    void set_play_loop(bool on) { play_loop = on; }
    void set_play_alert(bool on) { play_alert = on; }
    void set_ring_180(bool on) { ring_180 = on; }
    void set_picture(const str& text) { picture = text; }
    void set_alert_info(const str& text) { alert_info = text; }
    void set_diversion(const str& text) { diversion = text; }
    void set_related(const str& text) { related = text; }
    void set_conf_moderator(bool on) { conf_moderator = on; }
    void mute(bool on) { muted = on; }
    bool set_fax_detection(bool on) { return fax_detection = on; }
    bool set_analyse_dtmf(bool on) { return analyse_dtmf = on; }
    void set_mute_recording(bool on) { mute_recording = on; }
    void set_moh_vol_val(int value) { moh_vol_val = value; }
    void set_moh_vol_delta(int value) { moh_vol_delta = value; }
    void set_moh_vol_dst(int value) { moh_vol_dst = value; }
    void use_mc_ports()
    {
        multicast_ports = true;
        send_ipv4 = false;
        send_ipv6 = false;
    }

    // Sockets and socket mode.
    bool zrtp_secure = false;
    bool send_ipv4 = true;
    bool send_ipv6 = true;
    bool multicast_ports = false;
    // Local RTP port, even; RTCP uses the next one. 0: no sockets yet.
    int rtp_port = 0;
    // The range the RTP port is drawn from; the end is not included.
    int port_begin = 0;
    int port_end = 0;
    udp rtp_socket4;
    udp rtcp_socket4;
    udp rtp_socket6;
    udp rtcp_socket6;

    // Identity and SIP dialog.
    str call_id;
    // Own slot while in use, negative while free.
    int index = -1;
    // Which call the slot holds: every set-up takes the next number, so that
    // ports sending into this one can tell a reused slot apart.
    uint32_t call_serial = 0;
    from_to_spec from;
    from_to_spec to;
    str pai;
    str ppi;
    str rpi;
    str privacy;
    str pcv;
    str user_headers;
    bool trying_sent = false;
    // Seconds the first outgoing INVITE may stay unanswered.
    int invite_timeout = 0;
    timeout ring_timer;
    // Crossing offers (sip/legs/leg_glare.cpp): our re-INVITE that carries
    // the leg's description is open, the offer/answer state it started from,
    // whether its one retry after a 491 is due or out, and the timer of
    // that retry.
    bool own_reinvite_open = false;
    int offer_state_before_reinvite = 0;
    bool glare_retried = false;
    timeout glare_timer;
    // [0] Supported callerid, [1] Allow-Events telephone-event,
    // [2] Supported 100rel, [3] UPDATE allowed.
    bool peer_supports[4] = {false, false, false, false};
    bool peer_from_change = false;
    // The peer's Allow, once it sent one: requests it leaves out are not sent.
    bool peer_allow_known = false;
    bool peer_allows_info = false;
    // The dialog is confirmed on both sides: an incoming leg had the ACK of
    // its 2xx, an outgoing leg had its 2xx. Before, a request of the dialog
    // reaches a peer that knows no such dialog, or one that still rings and
    // refuses it.
    bool peer_holds_dialog = false;
    // A caller-id update that waits for the dialog (its P-Asserted-Identity
    // travels in our answers meanwhile).
    bool cid_waiting = false;
    // The identity the peer was last shown in the dialog: by our INVITE or
    // UPDATE, our 2xx answer to its INVITE, or a caller-id update. An update
    // that repeats it tells the phone nothing.
    str pai_shown;
    // The peer refused a caller-id update by INFO: no further INFO is sent
    // to it.
    bool cid_refused = false;
    // It refused one by UPDATE as well: it is shown no update at all.
    bool cid_update_refused = false;
    bool incoming = false;
    str trunk_name;
    // The source showed the trunk itself (its addresses, flow or line); a
    // trunk named only by the request's domain must prove its credentials.
    bool trunk_proven = false;
    // An incoming leg's caller passed its check (credentials, a proven
    // trunk, a trusted connection). Before that the leg binds no media
    // sockets and its challenge ends it.
    bool caller_authenticated = false;
    str auth_qop;
    int auth_nc = 1;
    str auth_realm;
    str auth_nonce;
    str auth_user;
    str auth_password;
    str auth_opaque;
    str auth_header;
    // Per remote tag; the empty tag is the initial one.
    std::map<str, route_set> route_sets;
    str outbound_proxy;
    str contact_user;
    // Every request of the leg goes through the outbound proxy (the peer is
    // behind NAT or reached over its registration flow).
    bool route_via_proxy = false;
    // The local SIP socket or connection the leg's requests leave by; empty:
    // chosen per request.
    str connection_key;
    // Copies of the trunk's AnalogTrunk and DTMF flags for the media side.
    bool analog_trunk = false;
    bool trunk_dtmf = false;
    ip_port remote_address;
    transport_type transport;
    // The leg's own peer: where the request that made the leg, the answers
    // to its requests and the requests it took came from (transport and
    // address as text), the connection of a stream transport, and the
    // registration (its Call-ID) of the phone at the other end. An in-dialog
    // request from anywhere else proves the leg's account or is refused.
    str peer_source;
    str peer_connection;
    str peer_registration;
    bool webrtc = false;
    bool dtls_started = false;
    // The address an authenticated ICE check or answer came from: the only
    // one whose DTLS records are taken (RFC 8842 4.1: DTLS runs over the
    // pair ICE validated, not with whoever sends first).
    ip_port ice_validated_source;
    str ice_remote_ufrag;
    str ice_remote_pwd;
    str ice_local_ufrag;
    str ice_local_pwd;
    // Copies of the last INVITE the leg sent and of its last other request
    // (not ACK), each kept until its final response.
    sip_message invite_request;
    sip_message other_request;
    int last_final_code = 0;
    int last_final_cseq = 0;
    // Every SIP message of the leg as it came, with a header line each;
    // shown only through shown_sip_log (port_packet_log.h), which hides its
    // secrets.
    str sip_log;
    sip_message received_invite;
    sip_message received_request;
    bool policy_set = false;
    bool policy_requested = false;
    // The control half refused the caller: every request is answered 403,
    // whatever the engine's empty-password setting says.
    bool policy_refused = false;
    str realm;
    str username;
    str password;
    bool challenge_cancel = false;
    bool challenge_bye = false;
    bool challenge_other = false;
    bool accept_redirect = false;
    // The Max-Forwards of the leg's INVITE: the calling leg's less one, so
    // that a call looping through a carrier runs out of hops.
    int max_forwards = 70;
    str trusted;
    std::list<sip_message> held_requests;
    bool dialog_state_set = false;
    // GetDialogState was posted for the leg (once per call).
    bool state_asked = false;
    bool initial_handled = false;
    std::list<sip_message> queued_requests;
    bool media_expected = true;
    rtimestamp connect_time;
    rtimestamp start_time;

    // Play list, music on hold, recording.
    str play_list_text;
    std::vector<str> play_list;
    read_file player;
    moh_file moh;
    std::map<str, record_entry> records;
    bool play_loop = false;
    bool play_alert = false;
    bool play_cache = false;
    bool play_failed = false;
    bool savp = false;
    // Music-on-hold gain in 16.16 fixed point, its step per sample and target.
    int moh_vol_val = 0;
    int moh_vol_delta = 0;
    int moh_vol_dst = 0;
    str moh_name;
    bool mute_recording = false;
    int rec_read = 0;
    int rec_write = 0;
    // Whether the received ring has filled to its cushion since it last ran dry.
    bool rec_primed = false;
    str rec_ring[frame_ring_slots];

    // Presentation and state of the leg.
    str alert_info;
    str remote_user_agent;
    str diversion;
    str picture;
    str related;
    // The leg's state as a SIP status code.
    int state_code = 0;
    str state_reason;
    bool invite_sent = false;
    bool ring_180 = false;
    bool invite_pending = false;
    // The open INVITE was cancelled: one CANCEL per INVITE, whatever its
    // fate (answered, refused or unanswered).
    bool cancel_sent = false;
    // A provisional answer (100 included) to the open INVITE came; a CANCEL
    // waits for one (cancel_waiting).
    bool provisional_received = false;
    bool cancel_waiting = false;
    str reason_header;
    str disconnect_reason;
    bool disconnected = false;
    // A state code above 1000 was given: the call was completed elsewhere.
    bool completed_elsewhere = false;
    // RSeq of the last reliable provisional response (RFC 3262): starts at
    // a random value per call and counts up.
    uint32_t rseq = 0;
    // The highest RSeq a PRACK acknowledged: a PRACK for no reliable
    // provisional still unacknowledged is refused (RFC 3262 3).
    uint32_t rseq_acknowledged = 0;

    // Frame queues, counters and DTMF.
    outgoing_buffer obuf[2];
    bool tone_detect_on = false;
    // Counted for the whole call, which a flood of datagrams or a call of
    // weeks must not wrap; RTCP sends their low 32 bits, which wrap there.
    int64_t rx_packets = 0;
    int64_t tx_packets = 0;
    int64_t rx_bytes = 0;
    int64_t tx_bytes = 0;
    int rx_seq = 32768;
    int rx_last_codec = -1;
    int rx_lost = 0;
    int silence_skips = 0;
    bool rtp_received = false;
    bool voice_marker_sent = false;
    bool event_marker_sent = false;
    int srtp_bad_mac_count = 0;
    int srtp_replay_count = 0;
    // In-band DTMF this port sends, and received telephone-events rendered
    // as tone with the samples of the current event rendered so far.
    dtmf_generator dtmf_tx_tone;
    dtmf_generator dtmf_rx_tone;
    int dtmf_rx_tone_samples = 0;
    // 1: relay the source's packets unchanged; 0: transcode.
    int pt_mode = 0;
    // The leg's codec preference, a copy of the installation's at set-up.
    std::vector<int> preferred_codecs;
    bool codec_lock = false;
    str dtmf_mode;
    bool inband_to_rfc4733 = false;
    int rx_dtmf_duration = 0;
    int rx_dtmf_digit = -1;
    int rx_dtmf_start_ts = 0;
    bool remote_hold = false;
    int hold_batches = 0;
    bool analyse_dtmf = true;
    int telephone_event_pt = -1;
    // In-band DTMF detector of received audio.
    dtmf_recognition dtmf_rx;
    // Decoder state of the receive direction.
    codec rx_codec;
    // Waiting packets in ascending order behind the head, and the numbers
    // last released, oldest first.
    reorder_entry reorder[reorder_slots];
    int delivered_seq[reorder_slots] = {};
    int reorder_count = 0;
    int delivered_count = 0;
    int last_event_ts = 0;
    // last_event_ts holds a reported event's timestamp (0 is one too).
    bool last_event_set = false;
    // Call-progress tones (a hang-up tone ends the call).
    tone_detection tones;

    // Destinations, addresses and RTCP.
    // Slots this port sends its received media into.
    std::set<int> destinations;
    // The call_serial of each destination when it was connected.
    std::map<int, uint32_t> destination_serials;
    int codec_hint = -1;
    str remote_ssrc;
    bool symmetric_rtp = true;
    ip_port learned_source;
    ip_port rtp_destination;
    ip_port local_rtp_identity;
    ip_port rtcp_source;
    ip_port rtcp_destination;
    ip_port local_rtcp_identity;
    int foreign_packets = 0;
    // Where the peer's signalling last came from, and whether the SDP
    // address is one that signalling showed (that source or an address of
    // the leg's trunk): media may go there before the peer has sent any.
    ip_port signalling_source;
    bool sdp_address_shown = false;
    // When the port first sent RTP: the stream latches to its first source
    // only within the first seconds after it (later, only the signalled
    // address may take an unlatched stream).
    rtimestamp media_start;
    // Packets sent to rtp_destination while it had not shown itself; reset
    // when the destination changes.
    int unproven_sent = 0;
    // The same for RTCP reports to rtcp_counted (reset when the RTCP
    // destination changes), and for answers to ICE checks from addresses
    // that have not shown themselves (over the whole call).
    int unproven_rtcp_sent = 0;
    ip_port rtcp_counted;
    int unproven_answers = 0;
    // When a valid packet of the call's proven peer last came: the media
    // time-out counts from it.
    rtimestamp last_rtp_time;
    rtimestamp last_t38_time;
    int conference_id = 0;
    bool conf_moderator = false;
    bool muted = false;
    ip_port trunk_proxy;
    sip_uri contact_uri;
    bool rtcp_active = false;
    timeout report_timer;
    str cname;
    str last_sr_ntp;
    atimestamp last_sr_time;
    str remote_voip_metrics;
    str hangup_report;
    int remote_jitter = 0;
    // Extended reports and voice quality of the received stream.
    rtcp_xr xr;
    // Packet capture of the call.
    rtpcap capture;
    // Slots that listen into this port.
    std::set<int> listeners;

    // SDP, codecs, T.38, SRTP and sending.
    sdp local_sdp;
    sdp remote_sdp;
    std::vector<int> codecs;
    int offer_state = 0;
    // Payload types of the call.
    codec_map payload_map;
    bool inband_dtmf = false;
    bool fax_detection = false;
    ip_port sdp_destination;
    int send_codec = -1;
    int last_payload_size = 0;
    sdp previous_sdp;
    // Further streams of the call relayed unchanged, by stream key.
    std::map<int, transparent_port> transparent_ports;
    udp t38_socket4;
    udp t38_socket6;
    ip_port t38_destination;
    ip_port t38_source;
    // The fax receiver; active once the port has been switched to T.38.
    t38 t;
    str crypto_local_suite;
    // Master key and salt (30 bytes) of each direction. Never logged.
    str srtp_rx_key;
    str srtp_tx_key;
    int crypto_tag = 1;
    str profile;
    // Milliseconds of audio per RTP packet.
    int packet_size = 0;
    str remote_ptime;
    str tos;
    int tx_seq = 0;
    int srtcp_index = 0;
    int32_t tx_timestamp = 0;
    bool relay_offsets_set = false;
    rtimestamp tx_time;
    int relay_seq_offset = 0;
    int relay_ts_offset = 0;
    str ssrc;
    bool xr_loss_rle = true;
    bool xr_dup_rle = true;
    bool xr_rcpt_times = true;
    bool xr_rcvr_rtt = true;
    bool xr_stat_summary = true;
    bool xr_voip_metrics = true;
    bool offer_rtcp_xr = true;
    // SIP timing of the leg for the voice quality report (RFC 6035 x-SIP
    // lines). When the leg's initial INVITE went out, and the milliseconds
    // from it to the first 180 to 299 answer (-1 before).
    rtimestamp request_time;
    int request_delay = -1;
    // When the leg's BYE went out, and the milliseconds to its final
    // response (-1 before).
    rtimestamp response_time;
    int response_delay = -1;
    // Setup result: "NR" once the INVITE went out, "RG" once answered.
    str request_method;
    // Who ended the leg: "OR" the system, "AN" the peer by BYE.
    str response_method;
    // The trunk's failed service accesses at that answer; -1 when none.
    int fail_count = -1;
    // Interarrival jitter of the received RTP in eighths of a millisecond,
    // as the RTCP XR statistics keep it.
    int rx_jitter_eighths = 0;
    bool send_active = false;
    int batch_ms = 0;
    int32_t event_timestamp = 0;
    int event_code = -1;
    int event_duration = 0;
    str event_id;
    // Digits by INFO to play as events of this port's stream (source port,
    // event code), oldest first: each is played as an event of its own after
    // the one before has ended (telephone_events.cpp).
    std::vector<std::pair<int, int>> info_events_waiting;
    // The event playing for such a digit: the port whose audio it stands in
    // for (-1 when none plays) and the time of the sending clock it has left.
    int info_event_source = -1;
    int info_event_ms_left = 0;
    // After such an event's end: the time of the sending clock that passes
    // with audio before the next one starts.
    int info_event_pause_ms_left = 0;
    // Digits by INFO that came while the port had no destination yet and
    // nothing here reads digits (event code, when it came): the far side
    // answered and the media join is on its way. The first destination
    // joined gets those still fresh, in order (dtmf_forwarding.cpp).
    std::vector<std::pair<char, rtimestamp>> info_digits_unrouted;
    // Encoder state of the send direction.
    codec tx_codec;

    // Offer/answer of the leg (sip/legs/).
    // 0 = media handled by the port; 2 = other media relayed unchanged after
    // a peer description; 3 = a further peer description came while 2.
    int transparent_state = 0;
    // The peer's description as rewritten for the relay.
    sdp passthrough_sdp;
    // DTMF goes to the peer as SIP INFO instead of telephone-event.
    bool dtmf_info = false;
    // The leg must use TLS (StartDialog Secure); its requests say so.
    bool secure = false;
    // The peer's a=rtcp-xr wishes, trimmed, for the port's RTCP XR reports.
    str rtcp_xr_options;
    // SDES of the peer: the suite, tag and profile of the crypto line taken.
    str remote_crypto_suite;
    int remote_crypto_tag = 0;
    str remote_profile;
    // Bytes of the authentication tag of both directions (4 or 10), and the
    // MKI value and length the peer's packets carry.
    int srtp_tag_length = 0;
    int srtp_rx_mki = 0;
    int srtp_rx_mki_length = 0;
    // Key material last put to use for each direction, so that an unchanged
    // key is not installed again. Never logged.
    str installed_rx_key;
    str installed_tx_key;
    str installed_tx_ssrc;
    // The contexts that protect and check the media under those keys.
    srtp_session_ctx srtp;

    // Timers and logging.
    timeout rtp_timer;
    // Seconds between media audits.
    int rtp_timeout = 0;
    timeout duration_timer;
    str duration_text;
    // Tenant domain of the leg, 0 for none.
    int domain = 0;

private:
    outgoing_buffer* obuf_of(int source, int kind);
};

// One "Port %d: " line about the port: to the system log, and to the port's
// domain log when it has a domain, each only when that log takes the level.
void log_port(const call_port& port, int category, int level, const str& text);
