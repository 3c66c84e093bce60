// The WBXML of the ActiveSync client: the tag tokens of the six code pages it
// understands, the decoder that turns a server's answer into XML text for
// xml_tree, and the two fixed request bodies (FolderSync and Sync). There is
// no general encoder. Pure functions; any thread.
#pragma once
#include "core/string/str.h"

// The tag name of a token (without the content flag) on a code page; empty
// when the page or the token is not one the client knows.
str wbxml_tag_name(int page, int token);
// How many tag tokens the table holds over all pages.
int wbxml_tag_count();

// The XML text of a WBXML body; empty when the body cannot be decoded (four
// bytes or fewer, an unknown tag, attributes, opaque data, entities, a page
// switch or an inline string cut short). Inline strings come out
// XML-escaped; a tag without content is an element that closes at once.
str wbxml_to_xml(const str& body);

// FolderSync with sync key "0".
str wbxml_folder_sync_body();
// Sync of one collection with the sync key and collection id.
str wbxml_sync_body(const str& sync_key, const str& collection_id);
