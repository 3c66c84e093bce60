// The named values the hotel link carries as small decimal numbers in its
// fields, with their texts as the log lines show them. Each enumeration
// turns a number or a text into a value (its default when neither names
// one) and a value into its text. Constant tables; no lock.
#pragma once
#include "core/string/str.h"

struct uhll_enumeration {
    const char* const* texts;
    int count;
    int fallback;

    int from_number(int number) const { return number >= 0 && number < count ? number : fallback; }
    // The value whose text is exactly this one (letter case counts).
    int from_text(const str& text) const;
    str text(int value) const { return str(texts[from_number(value)]); }
};

extern const uhll_enumeration uhll_message_kind;
extern const uhll_enumeration uhll_room_status;
extern const uhll_enumeration uhll_language;
extern const uhll_enumeration uhll_service_class;
extern const uhll_enumeration uhll_flag;
extern const uhll_enumeration uhll_permission;
extern const uhll_enumeration uhll_read_state;
extern const uhll_enumeration uhll_vip;

// Message types.
struct uhll_type {
    enum : int {
        check_in = 14,
        check_out = 15,
        room_status = 17,
        room_move = 18,
        do_not_disturb = 19,
        acknowledgement = 45,
        ignored = 46,
        directed_message = 47,
        guest_in = 48,
        guest_out = 49,
        guest_swap = 52,
        credit_limit = 54,
        class_of_service = 60,
        language = 63,
        vip_status = 64,
        call_record = 67,
    };
};

// Field numbers.
struct uhll_field {
    enum : int {
        message_text = 1,
        guest_name = 8,
        remote_party = 25,
        credit = 89,
        guest_account = 106,
        status = 144,
        cost = 149,
        language = 164,
        new_station = 165,
        new_room = 169,
        station = 174,
        room = 175,
        credit_inhibit = 177,
        dmm = 178,
        service_class = 183,
        call_date = 196,
        call_time = 197,
        duration = 198,
    };
};
