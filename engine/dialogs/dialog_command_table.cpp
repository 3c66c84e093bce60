#include "engine/dialogs/dialog_command_table.h"

#include <cstring>

#include "engine/dialogs/dialog_commands.h"
#include "engine/dialogs/in_dialog_commands.h"
#include "engine/dialogs/media_commands.h"
#include "engine/dialogs/media_path_commands.h"
#include "engine/dialogs/start_dialog.h"
#include "engine/dialogs/webrtc_commands.h"
#include "engine/engine_commands.h"
#include "server/link_messages.h"

namespace {

struct named_handler {
    const char* name;
    engine_command_handler handler;
};

const named_handler dialog_handlers[] = {
    {"SetDialogPolicy", link_take<soap_dialog_policy_set>},
    {"SetDialogState", link_take<soap_dialog_state_set>},
    {"StartDialog", link_take<soap_start_dialog_set>},
    {"SetCodecs", link_take<soap_set_codecs>},
    {"SetDialogCID", link_take<soap_dialog_cid_set>},
    {"SetDialogCredentials", link_take<soap_set_dialog_credentials>},
    {"ConnectCalls", link_take<soap_connect_calls>},
    {"ChangeRTPDest", link_take<soap_change_rtp_dest>},
    {"ClearRTPDest", link_take<soap_clear_rtp_dest>},
    {"CallMute", link_take<soap_call_mute>},
    {"SetPcap", link_take<soap_set_pcap>},
    {"DeleteCallPort", link_take<soap_delete_callport>},
    {"SetPlayfile", link_take<soap_set_playfile>},
    {"SetPlaybackSpeed", link_take<soap_set_playback_speed>},
    {"SetMohFile", link_take<soap_set_mohfile>},
    {"SetRecording", link_take<soap_set_recording>},
    {"StartT38", link_take<soap_start_t38>},
    {"SetMuteRecording", link_take<soap_set_mute_recording>},
    {"ChangeRecordFilename", link_take<soap_change_record_filename>},
    {"SendReinvite", link_take<soap_send_reinvite>},
    {"DeleteFile", link_take<soap_delete_file>},
    {"ConfMute", link_take<soap_conf_mute>},
    {"PlayConferenceAnnoucement", link_take<soap_play_conference_annoucement>},
    {"FaxDetection", link_take<soap_fax_detection>},
    {"SendRefer", link_take<soap_send_refer>},
    {"ReferResponse", link_take<soap_refer_response>},
    {"SetListener", link_take<soap_set_listener>},
    {"SendNotify", link_take<soap_send_notify>},
    {"SendNotifyTalk", link_take<soap_send_notify_talk>},
    {"SendNotifyDialog", link_take<soap_send_notify_dialog>},
    {"MoveIVR", link_take<soap_move_ivr>},
    {"SendAOC", link_take<soap_send_aoc>},
    {"DtlsOutput", link_take<soap_wrtc_dtls_output>},
};

}  // namespace

void install_dialog_commands()
{
    for (const named_handler& entry : dialog_handlers)
        for (engine_command& command : engine_commands)
            if (std::strcmp(command.name, entry.name) == 0) command.handler = entry.handler;
}
