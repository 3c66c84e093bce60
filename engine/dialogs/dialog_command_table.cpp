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
    {"SetDialogPolicy", soap_dialog_policy_set},
    {"SetDialogState", soap_dialog_state_set},
    {"StartDialog", soap_start_dialog_set},
    {"SetCodecs", soap_set_codecs},
    {"SetDialogCID", soap_dialog_cid_set},
    {"SetDialogCredentials", soap_set_dialog_credentials},
    {"ConnectCalls", soap_connect_calls},
    {"ChangeRTPDest", soap_change_rtp_dest},
    {"ClearRTPDest", soap_clear_rtp_dest},
    {"CallMute", soap_call_mute},
    {"SetPcap", soap_set_pcap},
    {"DeleteCallPort", soap_delete_callport},
    {"SetPlayfile", soap_set_playfile},
    {"SetPlaybackSpeed", soap_set_playback_speed},
    {"SetMohFile", soap_set_mohfile},
    {"SetRecording", soap_set_recording},
    {"StartT38", soap_start_t38},
    {"SetMuteRecording", soap_set_mute_recording},
    {"ChangeRecordFilename", soap_change_record_filename},
    {"SendReinvite", soap_send_reinvite},
    {"DeleteFile", soap_delete_file},
    {"ConfMute", soap_conf_mute},
    {"PlayConferenceAnnoucement", soap_play_conference_annoucement},
    {"FaxDetection", soap_fax_detection},
    {"SendRefer", soap_send_refer},
    {"ReferResponse", soap_refer_response},
    {"SetListener", soap_set_listener},
    {"SendNotify", soap_send_notify},
    {"SendNotifyTalk", soap_send_notify_talk},
    {"SendNotifyDialog", soap_send_notify_dialog},
    {"MoveIVR", soap_move_ivr},
    {"SendAOC", soap_send_aoc},
    {"DtlsOutput", soap_wrtc_dtls_output},
};

}  // namespace

void install_dialog_commands()
{
    for (const named_handler& entry : dialog_handlers)
        for (engine_command& command : engine_commands)
            if (std::strcmp(command.name, entry.name) == 0) command.handler = entry.handler;
}
