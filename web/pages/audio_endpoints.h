// The URLs that send or play audio: "playpage.wav" plays a file over a
// paging group, and "audio.wav", "message.wav", "playback.wav" and
// "playrec.wav" stream a voicemail message, prompt, music-on-hold file,
// audio file, recorded name or call recording to the browser as 16-bit
// WAV. Each file is handed out only to who may have it; a file name from a
// parameter only picks one of the names the owning feature builds, and the
// stream itself never opens a name outside the working directory's
// folders. Control half, under ctrl_run_mutex.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct routed_request;

// "playpage.wav", with or without a session: the session's account, or the
// "user" parameter with its web password (Basic credentials or the "auth"
// parameter), pages "file" to the group "dest" and gets the page; any
// other request gets the Basic challenge. Always answers.
void play_page_request(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);

// The four audio URLs of a session: true when the sound was sent; false
// (nothing sent) when there is no such row, the session may not have the
// file or it cannot be opened, so that the router goes on with the page.
bool serve_audio_url(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
