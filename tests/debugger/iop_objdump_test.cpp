// Both IOP forms against GNU objdump (mips:3000): one word per table slot and a few
// thousand random words, GTE operations excluded (objdump has no names for them).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "debugger/iop_disasm.h"
#include "disasm_iop_objdump.h"
#include "iop/registers.h"
#include "objdump_listing.h"

namespace {

// The index is the register number, so a lookup turns a printed name back into the number objdump
// gives. The value form has its own tables because some spellings differ, such as zero against r0
// and EPC against ExceptPC.
const char* const kPlainGpr[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};
const char* const kPlainCop0[32] = {
    "Index", "Random", "EntryLo0", "EntryLo1", "Context", "PageMask", "Wired", "C0r7",
    "BadVaddr", "Count", "EntryHi", "Compare", "Status", "Cause", "EPC", "PRId",
    "Config", "C0r17", "C0r18", "C0r19", "C0r20", "C0r21", "C0r22", "C0r23",
    "Debug", "Perf", "C0r26", "C0r27", "TagLo", "TagHi", "ErrorPC", "C0r31",
};
const char* const kValueGpr[32] = {
    "r0", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};
// indexIn passes over the null entries. A name found in neither value table yields no operand,
// which compareValue accepts.
const char* const kValueCop0[32] = {
    "Index", "Random", "EntryLo0", "EntryLo1", "Context", "PageMask", "Wired", "*Check me*",
    "BadVAddr", "Count", "EntryHi", "Compare", "Status", "Cause", "ExceptPC", "PRevID",
    "Config", "LLAddr", "WatchLo", "WatchHi", "XContext", nullptr, nullptr, nullptr,
    nullptr, nullptr, "PErr", "CacheErr", "TagLo", "TagHi", "ErrorEPC", nullptr,
};

int indexIn(const char* const (&table)[32], const std::string& name)
{
    for (int i = 0; i < 32; ++i)
        if (table[i] != nullptr && name == table[i])
            return i;
    return -1;
}

// Words from this address up are the random ones. There a word objdump cannot name is let through;
// below it, in the table slots, a name from this project with none from objdump is a mismatch.
constexpr uint32_t kRandomStart = 0x00101000;
const std::set<std::string> kObjdumpUnnamed = {".word", "c0", "c1", "c2", "c3"};
// objdump still decodes the MIPS16 jump and the loads and stores of coprocessors the IOP
// does not have.
const std::set<std::string> kOtherProcessors = {
    "jalx", "lwc0", "lwc1", "lwc3", "swc0", "swc1", "swc3", "bc0f", "bc0t", "bc1f", "bc1t", "bc2f", "bc2t",
    "bc3f", "bc3t", "mfc1", "mtc1", "cfc1", "ctc1", "mfc3", "mtc3", "cfc3", "ctc3",
};
// Forms that show no operands, and the coprocessor 2 moves the value form shows by rt only.
const std::set<std::string> kNameOnly = {"lwc2", "swc2", "mfc2", "cfc2", "mtc2", "ctc2", "syscall", "break", "rfe"};
// Exempt from the rule that name-only instructions show no operands: the value form prints rt for
// these two, and that operand is compared.
const std::set<std::string> kRtOnly = {"mfc2", "cfc2"};

// Opcode 18 is coprocessor 2 and bit 25 marks an operation rather than a move, so 0x4A000001 is
// skipped while MFC2 0x48053000, with bit 25 clear, is still compared.
bool isGte(uint32_t word) { return (word >> 26) == 18 && (word & (1u << 25)) != 0; }

// The plain line "ADDRESS:\tmnemonic\toperands".
void normalisePlain(const std::string& line, std::string& mn, std::vector<NormalOperand>& ops)
{
    // For example, sw with a1, 0xFFFC(a0) gives r5, n65532, r4. objdump's -4 is masked to 16 bits
    // and so becomes the same 65532.
    const std::string text = line.substr(line.find(":\t") + 2);
    const size_t end = text.find('\t');
    mn = text.substr(0, end);
    ops.clear();
    if (end == std::string::npos)
        return;
    for (const std::string& t : operandTokens(text.substr(end + 1))) {
        int64_t v = 0;
        int i = -1;
        // Both register files map to kind r, so general register 4 and coprocessor 0 register 4
        // compare equal. A token that is neither name nor number becomes ?, a kind
        // normaliseObjdump does not produce, so the comparison fails.
        if ((i = indexIn(kPlainGpr, t)) >= 0 || (i = indexIn(kPlainCop0, t)) >= 0)
            ops.push_back({'r', i});
        else if (parseNumber(t, v))
            ops.push_back({'n', v});
        else
            ops.push_back({'?', 0});
    }
}

// The value line "pc word: MNEMONIC, piece, piece,".
void normaliseValue(const std::string& line, std::string& mn, std::vector<NormalOperand>& ops)
{
    // Offset 18 is the blank after the colon. The mnemonic runs to the first comma, padding
    // included, which is stripped below.
    std::string text = line.substr(18);
    const size_t comma = text.find(',');
    mn = lower(text.substr(1, comma - 1));
    while (!mn.empty() && mn.back() == ' ')
        mn.pop_back();
    ops.clear();
    std::string rest = text.substr(comma + 1);
    size_t at = 0;
    while (at < rest.size()) {
        size_t next = rest.find(',', at);
        if (next == std::string::npos)
            next = rest.size();
        std::string piece = rest.substr(at, next - at);
        at = next + 1;
        if (!piece.empty() && piece[0] == ' ')
            piece.erase(0, 1);
        if (piece.empty())
            continue;
        // A memory operand nests its parentheses: fffc (80001234 (a0)) gives n65532 here, then
        // shrinks to 80001234 (a0), which the code below reads as r4.
        if (piece.size() > 2 && piece.compare(piece.size() - 2, 2, "))") == 0) {
            ops.push_back({'n', int64_t(std::strtoul(piece.c_str(), nullptr, 16))});
            piece = piece.substr(piece.find('(') + 1, piece.size() - piece.find('(') - 2);
        }
        // A bare piece is an address in hex without 0x, which parseNumber would take for decimal.
        if (piece.back() != ')') {
            ops.push_back({'n', int64_t(std::strtoul(piece.c_str(), nullptr, 16))});
            continue;
        }
        // What counts is inside the parentheses: 00000005 (a1) gives r5 and ffff (65535) gives
        // n65535. Register contents in front are ignored, so the machine state does not affect the
        // comparison.
        const size_t open = piece.rfind('(');
        const std::string inner = piece.substr(open + 1, piece.size() - open - 2);
        int64_t v = 0;
        int i = -1;
        if (parseNumber(inner, v))
            ops.push_back({'n', v});
        else if ((i = indexIn(kValueGpr, inner)) >= 0 || (i = indexIn(kValueCop0, inner)) >= 0)
            ops.push_back({'r', i});
    }
}

// Edits theirs in place; the callers use that and not the returned string. A divide loses just its
// first r0, so a source register 0 after it is kept.
std::string fitObjdump(const ListedWord& w, const std::string& mn, std::vector<NormalOperand>& theirs)
{
    theirs = normaliseObjdump(w.operands);
    // objdump writes the divides' implied destination 0, and leaves out jalr's rd 31.
    if ((mn == "div" || mn == "divu") && !theirs.empty() && theirs[0] == NormalOperand{'r', 0})
        theirs.erase(theirs.begin());
    if (mn == "jalr" && theirs.size() == 1)
        theirs.insert(theirs.begin(), NormalOperand{'r', 31});
    return "";
}

// An empty result means agreement; otherwise it names the first difference found.
std::string comparePlain(const ListedWord& w, const std::string& line)
{
    std::string mn;
    std::vector<NormalOperand> mine, theirs;
    normalisePlain(line, mn, mine);
    if (mn == "????")
        return kObjdumpUnnamed.count(w.mnemonic) || kOtherProcessors.count(w.mnemonic) ? "" : "unknown";
    if (kObjdumpUnnamed.count(w.mnemonic))
        return w.address >= kRandomStart ? "" : "objdump knows no instruction";
    // The listing shows the zero word as sll, so nop must match sll with r0, r0 and shift 0
    // exactly.
    if (mn == "nop")
        return w.mnemonic == "sll" && normaliseObjdump(w.operands) == std::vector<NormalOperand>{{'r', 0}, {'r', 0}, {'n', 0}}
                   ? ""
                   : "nop";
    if (mn != w.mnemonic)
        return "mnemonic";
    if (kNameOnly.count(mn))
        return "";
    fitObjdump(w, mn, theirs);
    // The plain form leaves out rd 31 as well, so jalr a0 becomes r31, r4 on both sides.
    if (mn == "jalr" && mine.size() == 1)
        mine.insert(mine.begin(), NormalOperand{'r', 31});
    return mine == theirs ? "" : "operands " + describe(mine) + "| " + describe(theirs);
}

// Looser than comparePlain: the value form can order operands differently (MTC0 puts the
// coprocessor register first) or leave some out, so order is ignored and missing operands pass.
std::string compareValue(const ListedWord& w, const std::string& line)
{
    std::string mn;
    std::vector<NormalOperand> mine, theirs;
    normaliseValue(line, mn, mine);
    if (mn == "*** bad op ***")
        return kObjdumpUnnamed.count(w.mnemonic) || kOtherProcessors.count(w.mnemonic) ? "" : "unknown";
    if (kObjdumpUnnamed.count(w.mnemonic))
        return w.address >= kRandomStart ? "" : "objdump knows no instruction";
    if ((mn == "nop" ? std::string("sll") : mn) != w.mnemonic)
        return "mnemonic";
    if (kNameOnly.count(mn) && !kRtOnly.count(mn) && mn != "lwc2" && mn != "swc2")
        return mine.empty() ? "" : "operands shown";
    fitObjdump(w, mn, theirs);
    if (mn == "jal" && !mine.empty() && mine.back() == NormalOperand{'r', 31})
        mine.pop_back(); // the link register's value
    if (mn == "lwc2" || mn == "swc2")
        mine.erase(mine.begin()); // the general register of the same number
    // Every register and number the line shows must be one objdump shows.
    for (const NormalOperand& o : mine) {
        // A match is used up, so a beq line with r0 twice needs r0 twice from objdump. Whatever
        // remains in theirs is accepted.
        auto it = std::find(theirs.begin(), theirs.end(), o);
        if (it == theirs.end())
            return "operand " + describe({o}) + "| " + describe(mine) + "| " + describe(theirs);
        theirs.erase(it);
    }
    return "";
}

TEST(IopObjdump, BothFormsAgree)
{
    const std::vector<ListedWord> listing = parseObjdump(reinterpret_cast<const char*>(guest_disasm_iop_objdump));
    // Guards against a listing that parses to little or nothing, which would otherwise show no
    // mismatch.
    ASSERT_GT(listing.size(), 6000u);
    // The failures in the loop are non-fatal, so the restore after it is reached even when words
    // disagree.
    const IopCpuState saved = iopCpuState;
    int mismatches = 0, judged = 0;
    for (const ListedWord& w : listing) {
        if (isGte(w.word))
            continue;
        judged += !kObjdumpUnnamed.count(w.mnemonic);
        const std::string plain = iopDisassemblePlain(w.word, w.address);
        std::string why = comparePlain(w, plain);
        // Mismatches are all counted, but the first 30 are printed, a limit both forms share; a
        // word wrong in both counts twice.
        if (!why.empty() && ++mismatches <= 30)
            ADD_FAILURE() << std::hex << w.word << ": " << plain << " | " << w.mnemonic << " " << w.operands << " | " << why;
        const std::string value = iopDisassemble(w.word, w.address);
        why = compareValue(w, value);
        if (!why.empty() && ++mismatches <= 30)
            ADD_FAILURE() << std::hex << w.word << ": " << value << " | " << w.mnemonic << " " << w.operands << " | " << why;
    }
    iopCpuState = saved;
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(judged, 3000);
}

} // namespace
