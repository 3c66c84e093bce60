// Framing of the hotel link: headers, fields, LRC, cutting frames out of a
// link's input.
#include "integrations/hotel/uhll_frame.h"

#include "integrations/hotel/uhll_links.h"
#include "integrations/hotel/uhll_messages.h"
#include "runtime/log/log.h"

namespace {

constexpr char stx = 0x02;
constexpr char etx = 0x03;

int uhll_sequence = 0;

str digits(int value, int count)
{
    return str(value, count);
}

bool put_on_connection(uhll_client& link, const str& frame)
{
    if (link.connection.get_socket() < 0) return false;
    // A connect still running takes the frame once it completes.
    if (link.connecting) {
        link.connection.append(frame);
        return true;
    }
    return link.connection.send(frame);
}

}  // namespace

bool (*uhll_put_on_cable)(uhll_client& link, const str& frame) = put_on_connection;

void log_uhll(const str& text)
{
    if (log_enabled(log_category::WEBSERVER, 8))
        log_add_message(log_category::WEBSERVER, 8, 0, str("UHLL: ") + text, str());
}

int uhll_next_sequence()
{
    uhll_sequence = uhll_sequence >= 9999 ? 1 : uhll_sequence + 1;
    return uhll_sequence;
}

void uhll_reset_sequence()
{
    uhll_sequence = 0;
}

str uhll_header(const uhll_client& link, int type, int sequence, int second)
{
    str header = digits(type, 2);
    if (link.dmm.length() == 3) {
        header += link.dmm;
    } else {
        log_uhll(str::sprintf("DMM should be three characters. DMM = %s. Assigning 'xjq'.", str::make_arg(link.dmm)));
        header += str("xjq");
    }
    header += str("00");
    header += digits(sequence, 4);
    header += digits(second, 4);
    return header;
}

str uhll_add_field(int number, const str& data)
{
    str clean;
    for (int i = 0; i < data.length() && clean.length() < uhll_max_field_data; i++) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != 0x7F) clean += char(c);
    }
    return digits(number, 3) + digits(clean.length(), 3) + clean;
}

int uhll_read_number(const str& text)
{
    int at = 0;
    while (at < text.length() && (text[at] == ' ' || text[at] == '\t')) at++;
    bool negative = false;
    if (at < text.length() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < text.length() && text[at] >= '0' && text[at] <= '9'; at++) {
        value = value * 10 + (text[at] - '0');
        // The link's numbers have at most four digits; a longer run only
        // needs to stay in range.
        if (value > 1000000000) value = 1000000000;
    }
    return int(negative ? -value : value);
}

void uhll_next_field(str& body, int& number, str& data)
{
    number = uhll_read_number(body.leftstr(3));
    int length = uhll_read_number(body.midstr(3, 3));
    // A negative length takes no data; the field still ends after its
    // six header bytes, so reading always moves on.
    if (length < 0) length = 0;
    if (body.length() <= 6) {
        data = str();
        body = str();
        return;
    }
    data = body.midstr(6, length);
    body = 6 + length >= body.length() ? str() : body.midstr(6 + length);
}

unsigned char uhll_lrc(const str& message)
{
    unsigned char lrc = etx;
    const unsigned char* bytes = message.peek_bytes();
    for (int i = 0; i < message.length(); i++) lrc ^= bytes[i];
    return lrc;
}

str uhll_frame(const str& message)
{
    str frame;
    frame += stx;
    frame += message;
    frame += etx;
    frame += char(uhll_lrc(message));
    return frame;
}

void uhll_send_frame(uhll_client& link, const str& message)
{
    log_uhll(str::sprintf("Putting %s on the cable", str::make_arg(message)));
    if (!uhll_put_on_cable(link, uhll_frame(message)))
        log_uhll(str::sprintf("Link %d of domain %d is down, message not sent: %s", str::make_arg(link.link_id),
                              str::make_arg(link.domain_id), str::make_arg(message)));
}

void uhll_take_frames(uhll_client& link, const str& bytes)
{
    link.input += bytes;
    const int id = link.link_id;
    uhll_client* current = &link;
    while (!current->input.empty()) {
        str& input = current->input;
        int start = -1;
        int end = -1;
        for (int i = 0; i < input.length(); i++) {
            if (input[i] == stx) start = i + 1;
            else if (input[i] == etx && start >= 0) {
                end = i;
                break;
            }
        }
        // No complete frame yet (or its LRC still to come): what waits is
        // bounded, keeping only an unfinished frame that may still fit.
        if (end < 0 || end + 1 >= input.length()) {
            if (input.length() > uhll_max_input) {
                log_uhll(str::sprintf("Link %d: %d bytes without a frame dropped", str::make_arg(id),
                                      str::make_arg(input.length())));
                const int kept = start > 0 ? input.length() - (start - 1) : 0;
                input = kept > 0 && kept <= uhll_max_input ? input.midstr(start - 1) : str();
            }
            return;
        }
        const str message = input.midstr(start, end - start);
        const unsigned char lrc = static_cast<unsigned char>(input[end + 1]);
        input = input.midstr(end + 2);
        if (lrc != uhll_lrc(message)) {
            log_uhll(str::sprintf("Frame with a wrong LRC dropped: %s", str::make_arg(message)));
            continue;
        }
        uhll_dispatch(*current, message);
        current = uhll_find_link(id);
        if (!current) return;
    }
}
