// Packing and unpacking "vantrel.dat"; see web_file_container.h.
#include "web/templates/web_file_container.h"

namespace web_file_container {

const unsigned char scramble[scramble_length] = {
    0xc3, 0x6e, 0x2e, 0x78, 0x8d, 0x0e, 0x00, 0x28, 0x80, 0x54,
    0x44, 0xdf, 0xf4, 0x02, 0xc7, 0x14, 0xea, 0x0f, 0xfe, 0x41,
    0xa6, 0x57, 0x80, 0x28, 0x49, 0x3f, 0xa2, 0xca, 0xae, 0xe5,
    0xda, 0x5d, 0x02, 0x51, 0xfe, 0x1b, 0x8f, 0xa7, 0x8f, 0x31,
    0x99, 0xf1, 0x23, 0x69, 0x16, 0x3d, 0x94, 0xd9, 0x40, 0x59,
    0x85, 0xe9, 0x33, 0x3b, 0xcc, 0xc9, 0x48, 0xa5, 0xed, 0x58,
    0x68, 0x63, 0xdb, 0x02, 0x08, 0x7b, 0x85, 0xa9, 0x6c, 0x2c,
    0x78, 0x84, 0x22, 0x17, 0xe0, 0xb9, 0xeb, 0x7f, 0x66, 0xdb,
    0xaf, 0x87, 0x36, 0xf8, 0xbd, 0x28, 0xa3, 0xb8, 0x53, 0x53,
    0x0b, 0x33, 0xbf, 0x43, 0x5a, 0x80, 0xf8, 0x83, 0xb5, 0x37,
};

namespace {

const char magic[4] = {'Q', 'Z', 'R', 'N'};

void put(std::string& out, unsigned char byte)
{
    out.push_back(static_cast<char>(byte ^ scramble[out.size() % scramble_length]));
}

// A byte past the end reads as 0 before it is unscrambled, so a cut-off
// entry keeps the lengths it declared.
unsigned char get(const std::string& in, std::size_t offset)
{
    const unsigned char stored = offset < in.size() ? static_cast<unsigned char>(in[offset]) : 0;
    return stored ^ scramble[offset % scramble_length];
}

}  // namespace

bool pack(const std::vector<std::pair<std::string, std::string>>& entries, std::string& out)
{
    std::string result(magic, sizeof magic);
    for (const auto& [name, data] : entries) {
        if (name.size() > max_name_length || data.size() > max_data_length) return false;
        put(result, static_cast<unsigned char>(name.size()));
        for (const char c : name) put(result, static_cast<unsigned char>(c));
        put(result, static_cast<unsigned char>(data.size() >> 16));
        put(result, static_cast<unsigned char>(data.size() >> 8));
        put(result, static_cast<unsigned char>(data.size()));
        for (const char c : data) put(result, static_cast<unsigned char>(c));
    }
    out.swap(result);
    return true;
}

bool unpack(const std::string& container, std::vector<std::pair<std::string, std::string>>& entries)
{
    if (container.size() < sizeof magic || container.compare(0, sizeof magic, magic, sizeof magic) != 0)
        return false;
    std::size_t offset = sizeof magic;
    while (offset < container.size()) {
        const std::size_t name_length = get(container, offset++);
        std::string name(name_length, '\0');
        for (std::size_t i = 0; i < name_length; i++) name[i] = static_cast<char>(get(container, offset++));
        std::size_t data_length = 0;
        for (int i = 0; i < 3; i++) data_length = (data_length << 8) | get(container, offset++);
        std::string data(data_length, '\0');
        for (std::size_t i = 0; i < data_length; i++) data[i] = static_cast<char>(get(container, offset++));
        entries.emplace_back(std::move(name), std::move(data));
    }
    return true;
}

}  // namespace web_file_container
