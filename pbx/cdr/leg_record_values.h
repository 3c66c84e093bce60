// The values of one ended leg as its record forms use them: read once from
// the call object and leg rows by write_leg_cdr, then handed unchanged to
// every table row and destination. Times are "seconds.milliseconds" texts,
// durations of phases milliseconds as decimal text; any of them may be empty.
#pragma once
#include "core/string/str.h"

struct leg_record_values {
    int domain = 0;
    str primary_call_id;  // the call object's cdrid, else its id
    str record_link;      // shared by the call object's records alone
    str call_object_key;  // the call object's id
    str call_id;          // the leg's SIP Call-ID
    bool inbound = false;
    str start;
    str connect;  // empty when the leg was never answered
    str end;
    str from;    // the call's name-addresses
    str to;
    str leg_to;  // the leg's own destination
    str cmc;
    str remote;  // the leg's cr
    str local;   // the leg's cl
    str charged_account;
    str cost;
    str rate;
    int charge_interval = 60;
    str price;
    str source;  // the leg's IP address
    str recordings;
    str recording_accounts;
    str quality_report;
    str codec;
    str lang;
    str served_account;  // the call object's iu
    str second_account;  // the call object's ia
    str second_account_name;
    str type;
    str trunk;  // the trunk's row id as stored, empty without a trunk
    str trunk_name;
    int extension = 0;
    str segment_start;
    str wait;
    str ring;
    str hold;
    str termination_reason;
    int talk_seconds = 0;
    int quality = 127;  // MOS times ten; valid from 1 to 50
    str idle;           // seconds, filled by the extension record only

    str direction_letter() const { return str(inbound ? "I" : "O"); }
    str direction_word() const { return str(inbound ? "in" : "out"); }
};
