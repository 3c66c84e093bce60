// Stands in for presence and busy lamps until that unit lands: the test sees
// when the index of button subscriptions is emptied.
#pragma once

void clear_button_subscriptions();
// How often clear_button_subscriptions ran; the hook, when set, runs inside it.
int button_subscriptions_cleared();
void set_button_subscriptions_hook(void (*hook)());
