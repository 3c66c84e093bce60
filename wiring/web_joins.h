// The web ports' connections and what the router and the WebSocket side
// reach above them, and the outgoing clients' DNS answers and mail
// look-ups. Parts of install_halves; once, on the main thread.
#pragma once

// The web ports' connections to the main loop, with the router as the
// handler of every request and the services behind its doors.
void join_web_server();
// The outgoing clients (HTTP and HTTPS requests, plain TCP texts, mail):
// their DNS answers over the link, the mail look-ups and the notices.
void join_clients();
