#include "engine/dialogs/dialog_command_table.h"

#include <cstring>

#include "engine/dialogs/dialog_commands.h"
#include "engine/dialogs/in_dialog_commands.h"
#include "engine/dialogs/media_commands.h"
#include "engine/dialogs/media_path_commands.h"
#include "engine/dialogs/start_dialog.h"
#include "engine/dialogs/webrtc_commands.h"
#include "engine/engine_commands.h"

namespace {

struct named_handler {
    const char* name;
    engine_command_handler handler;
};

const named_handler dialog_handlers[] = {
    {"SetDialogPolicy", take_command<soap_dialog_policy_set>},
    {"SetDialogState", take_command<soap_dialog_state_set>},
    {"StartDialog", take_command<soap_start_dialog_set>},
    {"SetCodecs", take_command<soap_set_codecs>},
    {"SetDialogCID", take_command<soap_dialog_cid_set>},
    {"SetDialogCredentials", take_command<soap_set_dialog_credentials>},
    {"ConnectCalls", take_command<soap_connect_calls>},
    {"ChangeRTPDest", take_command<soap_change_rtp_dest>},
    {"ClearRTPDest", take_command<soap_clear_rtp_dest>},
    {"CallMute", take_command<soap_call_mute>},
    {"SetPcap", take_command<soap_set_pcap>},
    {"DeleteCallPort", take_command<soap_delete_callport>},
    {"SetPlayfile", take_command<soap_set_playfile>},
    {"SetPlaybackSpeed", take_command<soap_set_playback_speed>},
    {"SetMohFile", take_command<soap_set_mohfile>},
    {"SetRecording", take_command<soap_set_recording>},
    {"StartT38", take_command<soap_start_t38>},
    {"SetMuteRecording", take_command<soap_set_mute_recording>},
    {"ChangeRecordFilename", take_command<soap_change_record_filename>},
    {"SendReinvite", take_command<soap_send_reinvite>},
    {"DeleteFile", take_command<soap_delete_file>},
    {"ConfMute", take_command<soap_conf_mute>},
    {"PlayConferenceAnnoucement", take_command<soap_play_conference_annoucement>},
    {"FaxDetection", take_command<soap_fax_detection>},
    {"SendRefer", take_command<soap_send_refer>},
    {"ReferResponse", take_command<soap_refer_response>},
    {"SetListener", take_command<soap_set_listener>},
    {"SendNotify", take_command<soap_send_notify>},
    {"SendNotifyTalk", take_command<soap_send_notify_talk>},
    {"SendNotifyDialog", take_command<soap_send_notify_dialog>},
    {"MoveIVR", take_command<soap_move_ivr>},
    {"SendAOC", take_command<soap_send_aoc>},
    {"DtlsOutput", take_command<soap_wrtc_dtls_output>},
};

}  // namespace

void install_dialog_commands()
{
    for (const named_handler& entry : dialog_handlers)
        for (engine_command& command : engine_commands)
            if (std::strcmp(command.name, entry.name) == 0) command.handler = entry.handler;
}
