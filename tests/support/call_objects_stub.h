// Stands in for the call objects until that unit lands: the test sees when
// the list of pending call-object timers is emptied.
#pragma once

void clear_cobj_callbacks();
// How often clear_cobj_callbacks ran; the hook, when set, runs inside it.
int cobj_callbacks_cleared();
void set_cobj_callbacks_hook(void (*hook)());
