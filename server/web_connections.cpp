// The boundary between the main loop and the web server's connections.
#include "server/web_connections.h"

#include "runtime/sync/boundary.h"

web_connection_duties web_connection_hooks;
VANTREL_BOUNDARY(web_connection_hooks, accept, watch, serve, push_websocket_text)
