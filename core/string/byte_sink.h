// byte_sink: gathers output bytes in a small buffer, so that the escaping and
// unescaping routines build their result in a few appends rather than one per
// byte. The owner flushes before using the result.
#pragma once
#include "core/string/str.h"

class byte_sink {
public:
    explicit byte_sink(str& out) : out(out) {}
    byte_sink(const byte_sink&) = delete;
    byte_sink& operator=(const byte_sink&) = delete;

    void put(unsigned char byte)
    {
        if (used == int(sizeof buffer)) flush();
        buffer[used++] = byte;
    }
    void put(char byte) { put(static_cast<unsigned char>(byte)); }
    void put(const char* text)
    {
        while (*text) put(static_cast<unsigned char>(*text++));
    }
    // By index, not through get_bytes: a raw pointer would pin the block of
    // bytes, and a value cut from a large message could then never move to a
    // small block.
    void put(const str& bytes)
    {
        for (int i = 0; i < bytes.length(); i++) put(static_cast<unsigned char>(bytes[i]));
    }
    void flush()
    {
        out.append(buffer, used);
        used = 0;
    }

private:
    str& out;
    unsigned char buffer[256];
    int used = 0;
};
