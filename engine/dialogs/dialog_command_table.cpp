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

const engine_command dialog_handlers[] = {
    command_entry<soap_dialog_policy_set>("SetDialogPolicy"),
    command_entry<soap_dialog_state_set>("SetDialogState"),
    command_entry<soap_start_dialog_set>("StartDialog"),
    command_entry<soap_set_codecs>("SetCodecs"),
    command_entry<soap_dialog_cid_set>("SetDialogCID"),
    command_entry<soap_set_dialog_credentials>("SetDialogCredentials"),
    command_entry<soap_connect_calls>("ConnectCalls"),
    command_entry<soap_change_rtp_dest>("ChangeRTPDest"),
    command_entry<soap_clear_rtp_dest>("ClearRTPDest"),
    command_entry<soap_call_mute>("CallMute"),
    command_entry<soap_set_pcap>("SetPcap"),
    command_entry<soap_delete_callport>("DeleteCallPort"),
    command_entry<soap_set_playfile>("SetPlayfile"),
    command_entry<soap_set_playback_speed>("SetPlaybackSpeed"),
    command_entry<soap_set_mohfile>("SetMohFile"),
    command_entry<soap_set_recording>("SetRecording"),
    command_entry<soap_start_t38>("StartT38"),
    command_entry<soap_set_mute_recording>("SetMuteRecording"),
    command_entry<soap_change_record_filename>("ChangeRecordFilename"),
    command_entry<soap_send_reinvite>("SendReinvite"),
    command_entry<soap_delete_file>("DeleteFile"),
    command_entry<soap_conf_mute>("ConfMute"),
    command_entry<soap_play_conference_annoucement>("PlayConferenceAnnoucement"),
    command_entry<soap_fax_detection>("FaxDetection"),
    command_entry<soap_send_refer>("SendRefer"),
    command_entry<soap_refer_response>("ReferResponse"),
    command_entry<soap_set_listener>("SetListener"),
    command_entry<soap_send_notify>("SendNotify"),
    command_entry<soap_send_notify_talk>("SendNotifyTalk"),
    command_entry<soap_send_notify_dialog>("SendNotifyDialog"),
    command_entry<soap_move_ivr>("MoveIVR"),
    command_entry<soap_send_aoc>("SendAOC"),
    command_entry<soap_wrtc_dtls_output>("DtlsOutput"),
};

}  // namespace

void install_dialog_commands()
{
    for (const engine_command& entry : dialog_handlers)
        for (engine_command& command : engine_commands)
            if (std::strcmp(command.name, entry.name) == 0) command = entry;
}
