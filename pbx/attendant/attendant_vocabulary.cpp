// The attendant's words, built once at start-up.
#include "pbx/attendant/attendant_vocabulary.h"

#include "core/text/string_constants.h"

namespace attendant_state {
const str wait("wait"), welcome("welcome"), ask_extension("ask_extension"), wait_digits("wait_digits"),
    special("special"), say_ip("say_ip"), say_ver("say_ver"), say_name("say_name");
const str search_name("search_name"), select_name("select_name"), name_not_existing("name_not_existing"),
    not_existing("not_existing"), busy("busy"), no_answer("no_answer"), blocked("blocked"), pdenied("pdenied");
const str noise("noise"), ringing("ringing"), redirecting("redirecting"), ask1("ask1"), ask2("ask2"), ask3("ask3"),
    ask4("ask4"), ring_regirect("ring_regirect");
const str ask_cb("ask_cb"), ask_cb2("ask_cb2"), callback_active("callback_active"), callback_added("callback_added");
const str action_pin("action_pin"), action_wrong_pin("action_wrong_pin"), action_thanks("action_thanks"),
    action_failed("action_failed"), connected("connected");
}  // namespace attendant_state

namespace attendant_timer {
const str press("press"), timeout("timeout"), loopout("loopout"), operator_call("operator"), wait("wait"),
    extension("extension"), mailbox("mailbox"), noanswer("noanswer"), cell("cell"), blind("blind");
const str dtmf_idle("on_dtmf_timeout"), max_call_duration("max_call_duration"), name_limit("name_limit");
}  // namespace attendant_timer

namespace attendant_prompt {
// Texts the whole program shares are bound, not copied.
const str &space5 = s_space5, &space10 = s_space10, &space20 = s_space20, &space50 = s_space50;
const str language_folder("$a/");
const str &noise = s_m_noise_wav, &beep = s_m_mb_beep_wav;
const str welcome_auto("$a/aa_welcome_auto.wav"), enter_extension("$a/aa_enter_extension_number.wav"),
    enter_extension_pound("$a/aa_enter_extension_number_pound.wav"), dial_name_hint("$a/aa_dial_name_prompt.wav"),
    general_assistance("$a/aa_general_assistance.wav");
const str your_ip_is("$a/aa_your_ip_is.wav"), say_extension("$a/aa_say_extension.wav"),
    enter_first_name("$a/aa_enter_first_name.wav"), for_match("$a/aa_for.wav"),
    not_existing("$a/aa_not_existing.wav");
const str busy_callback("$a/aa_busy_callback.wav"), no_answer("$a/aa_no_answer.wav"),
    no_anonymous("$a/aa_no_anonymous.wav"), try_valid("$a/aa_try_valid.wav"),
    code_unavailable("$a/code_unavailable.wav");
const str& hold_redirect = s_a_pb_hold_redirect_wav;
const str say_name("$a/aa_say_name.wav"), hold("$a/pb_hold.wav"), redirect_destination("$a/aa_redirect_dest.wav");
const str receive_callback("$a/aa_receive_callback.wav"), leave_message("$a/aa_leave_message.wav"),
    offer_cellphone("$a/aa_offer_cellphone.wav"), callback_active("$a/bi_active.wav"),
    callback_added("$a/aa_callback_added.wav");
const str enter_access_code("$a/ex_enter_access_code.wav"), wrong_pin_try_again("$a/ex_wrong_pin_try_again.wav"),
    thanks("$a/aa_thanks.wav");
const str hang_up_for_callback("$a/ex_hangup.wav"), callback_number("$a/mb_callback_number.wav");
const str incoming_anonymous("$a/aa_incoming_anonymous.wav"), trying_to_reach("$a/aa_trying_to_reach.wav"),
    connect_call("$a/aa_connect_call.wav"), reject_call("$a/aa_reject_call.wav"),
    voicemail_call("$a/aa_voicemail_call.wav"), redirect_call("$a/aa_redirect_call.wav");
const str park_call("$a/aa_park_call.wav"), add_callback("$a/aa_add_callback.wav"),
    send_operator("$a/aa_send_operator.wav");
const str for_language("bi_for_language.wav");
}  // namespace attendant_prompt

namespace attendant_keyword {
const str pound("pound"), start("start"), lang("lang");
const str audio_prefix("audio_");
const str service_keys("*#");
const str missed("missed");
const str hotdesk("hotdesk"), mailbox_action("mailbox"), callreview("callreview");
}  // namespace attendant_keyword

namespace attendant_result {
const str connect("c"), name_search("n"), several_names("s"), mailbox("m"), route("r"), language("l");
}  // namespace attendant_result
