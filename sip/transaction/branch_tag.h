// Identifiers computed from a request instead of drawn at random: the Via
// branch hash and the To tag of out-of-dialog requests, so that a repeated
// request gets the same ones again; and the reading of one Via parameter.
#pragma once

class str;
class sip_message;

// 32 lower-case hex digits over Call-ID, top Via branch, CSeq number and
// method; an ACK of a failed INVITE and a CANCEL (invite_ack set) hash as
// their INVITE. The sender writes it after ";branch=z9hG4bK-".
str make_branch_id(const sip_message& request);
// Sets the request's To tag to the first 10 hex digits of the MD5 of its
// request URI, a blank and its Call-ID.
void derive_to_tag(sip_message& request);
// The value of the named parameter (name compared ignoring ASCII case) of one
// Via value, trimmed and unquoted; empty when absent or written without value.
str get_via_parameter(const str& via, const str& name);
