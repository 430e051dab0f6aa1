// A message catalog file (the .mo format) built in memory for the tests of the translated
// texts: the entries sorted by original text, no hash table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline void moPut32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string moFile(std::vector<std::pair<std::string, std::string>> entries)
{
    std::sort(entries.begin(), entries.end());
    const uint32_t n = static_cast<uint32_t>(entries.size());
    const uint32_t originals = 28, translations = originals + 8 * n;
    const uint32_t textAt = translations + 8 * n;
    std::string texts;
    std::string table[2];
    for (int side = 0; side < 2; ++side)
        for (const auto& e : entries) {
            const std::string& t = side == 0 ? e.first : e.second;
            moPut32(table[side], static_cast<uint32_t>(t.size()));
            moPut32(table[side], textAt + static_cast<uint32_t>(texts.size()));
            texts += t;
            texts += '\0';
        }
    std::string out;
    for (uint32_t v : {0x950412DEu, 0u, n, originals, translations, 0u, textAt})
        moPut32(out, v);
    return out + table[0] + table[1] + texts;
}
