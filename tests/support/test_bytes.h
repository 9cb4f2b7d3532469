// Binary test inputs written readably: "02 A4 'ab' 00" is the bytes 0x02,
// 0xA4, 'a', 'b', 0x00 (hex pairs, blanks ignored, quoted raw text).
#ifndef DME_TEST_BYTES_H
#define DME_TEST_BYTES_H

#include <string>

namespace dmetest {

inline std::string bytes(const std::string &pattern)
{
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            const size_t close = pattern.find('\'', i + 1);
            out += pattern.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            out += static_cast<char>(std::stoi(pattern.substr(i, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

} // namespace dmetest

#endif
