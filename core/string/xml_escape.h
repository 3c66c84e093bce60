// Escaping of text for XML character data and attribute values, and its
// reverse. Used by the formatter's %m and by the XML tree.
#pragma once
#include "core/string/str.h"

// Replaces ' " & < > by their entities; returns the text itself when it holds none.
str xml_escape(const str& text);
// Replaces &apos; &quot; &amp; &lt; &gt; (and &aquot;) by their characters,
// scanning once, so a produced character is never read again.
str xml_unescape(const str& text);
