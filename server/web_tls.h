// Connects the web connections to the TLS engine (see web_tls in
// web_stand_in.h). Start-up calls it once, before the listeners open.
#pragma once

void install_web_tls();
