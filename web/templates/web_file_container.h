// The container of the built-in web files, "vantrel.dat": the magic "QZRN",
// then entries of a 1-byte name length, the name, a 3-byte big-endian data
// length and the data, every byte after the magic exclusive-or'ed with the
// scramble table by its offset in the file modulo 100. Used by the store at
// start-up and by the packer tool the build runs, so it depends on the
// standard library only.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace web_file_container {

constexpr int scramble_length = 100;
constexpr std::size_t max_name_length = 255;
constexpr std::size_t max_data_length = 0xFFFFFF;
extern const unsigned char scramble[scramble_length];

// The container of the given (name, data) entries in order; false (and out
// untouched) when a name or a data part is too long for its length field.
bool pack(const std::vector<std::pair<std::string, std::string>>& entries, std::string& out);
// The entries of a container in file order (a later entry of the same name
// is returned after the earlier one). False when the magic is missing. A
// cut-off last entry reads the missing bytes as 0 before unscrambling.
bool unpack(const std::string& container, std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace web_file_container
