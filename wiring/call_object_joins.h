// The engine's dialog events handed to the call objects, and the call
// objects', routing's, the external call's, the attendant's and the
// instant messages' duties, each filled from the features above them.
// Part of install_halves; once, on the main thread.
#pragma once

// The part of it that hands the engine's dialog events to the call objects
// and lets restarts and table restores drop their timers and seized lines.
void join_call_objects();
