// The RTP thread's loop. It serves the media ports; until media ports exist
// it has nothing to serve and waits for good.
#pragma once

// Does not return.
[[noreturn]] void run_morvek_rtp();
