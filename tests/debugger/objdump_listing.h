// GNU objdump's listing of a word file, and a normal form of disassembly lines that both
// objdump's text and this project's can be brought to: the mnemonic and the operand values
// (registers by number with their file, numbers by value), so that spellings do not matter.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct ListedWord {
    uint32_t address;
    uint32_t word;
    std::string mnemonic; // ".word" when objdump knows no instruction
    std::string operands;
};

inline std::vector<ListedWord> parseObjdump(const char* text)
{
    std::vector<ListedWord> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // "  100000:\t27bdfff0 \taddiu\t$29,$29,-16"
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon)
            continue;
        ListedWord w{};
        w.address = uint32_t(std::strtoul(line.c_str(), nullptr, 16));
        w.word = uint32_t(std::strtoul(line.c_str() + colon + 2, nullptr, 16));
        const size_t tab = line.find('\t', colon + 2);
        if (tab == std::string::npos)
            continue;
        const std::string rest = line.substr(tab + 1);
        const size_t sep = rest.find('\t');
        w.mnemonic = rest.substr(0, sep);
        if (sep != std::string::npos)
            w.operands = rest.substr(sep + 1);
        out.push_back(w);
    }
    return out;
}

// One operand: a register of a file ('r' general, cop0 and control registers, 'f' FPU,
// 'v' VU float, 'i' VU integer) or a number ('n').
struct NormalOperand {
    char kind;
    int64_t value;
    bool operator==(const NormalOperand&) const = default;
};

inline std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits operand text at commas, blanks and parentheses.
inline std::vector<std::string> operandTokens(const std::string& text)
{
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '(' || c == ')' || c == '\t') {
            if (!cur.empty())
                tokens.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        tokens.push_back(cur);
    return tokens;
}

inline bool parseNumber(const std::string& t, int64_t& value)
{
    if (t.empty())
        return false;
    char* end = nullptr;
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    const bool negHex = t.size() > 3 && t[0] == '-' && t[1] == '0' && t[2] == 'x';
    if (hex)
        value = int64_t(std::strtoull(t.c_str() + 2, &end, 16));
    else if (negHex)
        value = -int64_t(std::strtoull(t.c_str() + 3, &end, 16));
    else if (std::isdigit(static_cast<unsigned char>(t[0])) || (t[0] == '-' && t.size() > 1))
        value = std::strtoll(t.c_str(), &end, 10);
    else
        return false;
    return end != nullptr && *end == '\0';
}

// "$29" "$f3" "$vf3xyz" "$vi2" -> a register; numbers stay numbers, others are dropped.
inline std::vector<NormalOperand> normaliseObjdump(const std::string& text)
{
    std::vector<NormalOperand> ops;
    for (std::string t : operandTokens(text)) {
        int64_t v = 0;
        while (t.size() > 1 && t[0] == '-' && t[1] == '-')
            t.erase(0, 1);
        if (t[0] == '-' && t.size() > 1 && t[1] == '$')
            t.erase(0, 1);
        while (!t.empty() && t.back() == '+')
            t.pop_back();
        if (t[0] == '$') {
            t = t.substr(1);
            char kind = 'r';
            if (t.rfind("vf", 0) == 0) {
                kind = 'v';
                t = t.substr(2);
            } else if (t.rfind("vi", 0) == 0) {
                kind = 'i';
                t = t.substr(2);
            } else if (t[0] == 'f') {
                kind = 'f';
                t = t.substr(1);
            }
            const size_t digits = t.find_first_not_of("0123456789");
            if (digits == 0)
                continue; // $ACC, $Q, $I, $R
            ops.push_back({kind, std::atoi(t.substr(0, digits).c_str())});
        } else if (parseNumber(t, v)) {
            ops.push_back({'n', v < 0 ? (v & 0xffff) : v});
        }
    }
    return ops;
}

inline std::string describe(const std::vector<NormalOperand>& ops)
{
    std::string s;
    for (const NormalOperand& o : ops)
        s += std::string(1, o.kind) + std::to_string(o.value) + " ";
    return s;
}
