// The audio file thread: file writes, appends, renames and deletions queued
// to it. Nothing queues work to it yet, so it waits for good.
#pragma once

// The thread's main; does not return.
[[noreturn]] void run_audio_thread();
