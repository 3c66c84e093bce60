// Fields of a web session.
#include "web/server/session.h"

str get_session_field(session& web_session, const str& field)
{
    auto it = web_session.fields.find(field);
    return it == web_session.fields.end() ? str() : it->second;
}
