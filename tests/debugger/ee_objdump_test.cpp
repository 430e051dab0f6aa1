// The plain and the value EE forms against GNU objdump (mips:5900): one word per reachable
// table slot and a few thousand random words, compared after normalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "debugger/ee_disasm.h"
#include "debugger/ee_value_disasm.h"
#include "debugger/symbol_map.h"
#include "disasm_ee_objdump.h"
#include "ee/registers.h"
#include "objdump_listing.h"

namespace {

int indexIn(const char* const (&table)[32], const std::string& name)
{
    for (int i = 0; i < 32; ++i)
        if (table[i] != nullptr && name == table[i])
            return i;
    return -1;
}

// The plain line "ADDRESS:\tmnemonic\toperands" brought to the normal form.
void normalisePlain(const std::string& line, std::string& mnemonic, std::vector<NormalOperand>& ops)
{
    std::string text = line.substr(line.find(":\t") + 2);
    size_t end = text.find_first_of("\t ");
    // pabsw and pabsh run their first operand into the mnemonic.
    if (text.rfind("pabsw", 0) == 0 || text.rfind("pabsh", 0) == 0)
        end = 5;
    mnemonic = lower(text.substr(0, end));
    ops.clear();
    if (end == std::string::npos)
        return;
    const bool vu = mnemonic[0] == 'v' || mnemonic == "cfc2" || mnemonic == "ctc2" || mnemonic == "qmfc2" ||
                    mnemonic == "qmtc2" || mnemonic == "lqc2" || mnemonic == "sqc2";
    for (std::string t : operandTokens(text.substr(end))) {
        while (!t.empty() && (t.back() == '+' || t.back() == '-'))
            t.pop_back();
        while (!t.empty() && t[0] == '-')
            t.erase(0, 1);
        int64_t v = 0;
        int i = -1;
        if (t == "ACC" || (vu && (t == "Q" || t == "I" || t == "R")))
            continue;
        if (t.size() > 4 && (t.rfind("vf", 0) == 0 || t.rfind("vi", 0) == 0))
            t = t.substr(0, 4); // dest or component letters after the register
        if (t.find_first_not_of("xyzw") == std::string::npos)
            continue; // a dest mask standing alone
        if ((i = indexIn(disasmGprNames, t)) >= 0)
            ops.push_back({'r', i});
        else if (vu && (i = indexIn(disasmViNames, t)) >= 0)
            ops.push_back({'i', i});
        else if ((i = indexIn(disasmVfNames, t)) >= 0)
            ops.push_back({'v', i});
        else if ((i = indexIn(disasmFprNames, t)) >= 0)
            ops.push_back({'f', i});
        else if ((i = indexIn(disasmFcrNames, t)) >= 0 || (i = indexIn(disasmCop0Names, t)) >= 0)
            ops.push_back({'r', i});
        else if (parseNumber(t, v))
            ops.push_back({'n', v});
        else
            ops.push_back({'?', 0});
    }
}

bool isPlaceholder(const std::string& mn)
{
    return mn == "?????" || mn == "mmi" || mn == "cop0" || mn == "fpu" || mn == "cop2";
}

// Where objdump knows no R5900 instruction it writes the word or a generic coprocessor form,
// or names an instruction of another MIPS processor.
const std::set<std::string> kObjdumpUnnamed = {".word", "c0", "c1", "c2"};
const std::set<std::string> kOtherProcessors = {"jalx", "cfc0", "ctc0", "wait"};

// Our spellings and objdump's for the same instruction.
const std::map<std::string, std::string> kAliases = {
    {"msubw", "pmsubw"},        // the plain form drops the p
    {"cvt.w.s", "trunc.w.s"},   // the EE's conversion truncates
};
// Forms that show no operands ("break   ---" and friends).
const std::set<std::string> kNoOperands = {"cache", "pref", "syscall", "break"};
// objdump writes the implied destination 0 of the divides and the code field of the traps.
const std::set<std::string> kObjdumpLeadingZero = {"div", "divu", "div1", "divu1"};
const std::set<std::string> kObjdumpTrailingCode = {"tge", "tgeu", "tlt", "tltu", "teq", "tne"};
// Forms that show rs and rt in the other order than objdump.
const std::set<std::string> kSwappedSources = {"psllvw", "psrlvw", "pmadduw"};
// Encodings the tables decode whole that objdump leaves unnamed: BC2 selects on bits 16-17
// only, and SQRT.S ignores its fs field.
const std::set<std::string> kDecodedWider = {"bc2f", "bc2t", "bc2fl", "bc2tl", "sqrt.s"};

// Random words start here; objdump refuses many of them for bits in fields that the
// instruction does not use, which the tables ignore.
constexpr uint32_t kRandomStart = 0x00101000;

std::string base(const std::string& mnemonic) { return mnemonic.substr(0, mnemonic.find('.')); }

// objdump's macro-mode spellings carry the dest mask and component letters elsewhere and
// order the operands its own way; the mnemonic and the registers are compared.
const std::map<std::string, std::string> kCop2Aliases = {{"callmsr", "vcallmsr"}, {"vclip", "vclipw"}};
// The random-register forms print a VU integer name for the float register they use.
const std::set<std::string> kRandomForms = {"vrnext", "vrget", "vrinit", "vrxor"};

std::string compareCop2(const ListedWord& w, std::string mn, std::vector<NormalOperand> mine)
{
    mn = base(mn);
    auto alias = kCop2Aliases.find(mn);
    if ((alias != kCop2Aliases.end() ? alias->second : mn) != base(w.mnemonic))
        return "mnemonic";
    std::vector<NormalOperand> theirs = normaliseObjdump(w.operands);
    if (mn == "vcallms" || mn == "callmsr")
        theirs.clear(); // the immediate and the register are not shown
    if (kRandomForms.count(mn))
        for (NormalOperand& o : mine)
            if (o.kind == 'i')
                o.kind = 'v';
    auto order = [](const NormalOperand& a, const NormalOperand& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.value < b.value;
    };
    std::sort(mine.begin(), mine.end(), order);
    std::sort(theirs.begin(), theirs.end(), order);
    return mine == theirs ? "" : "operands " + describe(mine) + "| " + describe(theirs);
}

// Empty when the two agree (or objdump cannot judge a random word), else the reason.
std::string comparePlain(const ListedWord& w, const std::string& line)
{
    std::string mn;
    std::vector<NormalOperand> mine;
    normalisePlain(line, mn, mine);
    if (w.address >= kRandomStart && kObjdumpUnnamed.count(w.mnemonic))
        return "";
    if ((w.word >> 26) == 18 && !isPlaceholder(mn) && !kObjdumpUnnamed.count(w.mnemonic))
        return compareCop2(w, mn, mine);
    if (isPlaceholder(mn))
        return kObjdumpUnnamed.count(w.mnemonic) || kOtherProcessors.count(w.mnemonic) ? "" : "placeholder";
    if (kObjdumpUnnamed.count(w.mnemonic))
        return kDecodedWider.count(mn) ? "" : "objdump knows no instruction";
    if (mn == "nop")
        return w.mnemonic == "sll" && normaliseObjdump(w.operands) == std::vector<NormalOperand>{{'r', 0}, {'r', 0}, {'n', 0}}
                   ? ""
                   : "nop";
    // objdump keeps one alias even without aliases: ORI from zero is "dli".
    if (mn == "ori" && w.mnemonic == "dli" && mine.size() == 3 && mine[1] == NormalOperand{'r', 0}) {
        mn = "dli";
        mine.erase(mine.begin() + 1);
    }
    auto alias = kAliases.find(mn);
    if ((alias != kAliases.end() ? alias->second : mn) != w.mnemonic)
        return "mnemonic";
    if (kNoOperands.count(mn))
        return "";
    std::vector<NormalOperand> theirs = normaliseObjdump(w.operands);
    if (kObjdumpLeadingZero.count(mn) && !theirs.empty() && theirs[0] == NormalOperand{'r', 0})
        theirs.erase(theirs.begin());
    if (kObjdumpTrailingCode.count(mn) && !theirs.empty())
        theirs.pop_back();
    if (kSwappedSources.count(mn) && theirs.size() == 3)
        std::swap(theirs[1], theirs[2]);
    return mine == theirs ? "" : "operands " + describe(mine) + "| " + describe(theirs);
}

TEST(EeObjdump, PlainFormAgrees)
{
    const std::vector<ListedWord> listing = parseObjdump(reinterpret_cast<const char*>(guest_disasm_ee_objdump));
    ASSERT_GT(listing.size(), 6000u);
    symbolMapClear();
    int mismatches = 0, judged = 0;
    for (const ListedWord& w : listing) {
        std::string line;
        eeDisassemble(line, w.word, w.address);
        judged += !kObjdumpUnnamed.count(w.mnemonic);
        const std::string why = comparePlain(w, line);
        if (!why.empty() && ++mismatches <= 40)
            ADD_FAILURE() << std::hex << w.word << ": " << line << " | " << w.mnemonic << " " << w.operands << " | "
                          << why;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(judged, 4000);
}

// The value form's names ("r0", "Status", "FPR3", "VF01", ...) by register file.
const char* const kValueGpr[32] = {
    "r0", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};
const char* const kValueCop0[32] = {
    "Index", "Random", "EntryLo0", "EntryLo1", "Context", "PageMask", "Wired", nullptr,
    "BadVAddr", "Count", "EntryHi", "Compare", "Status", "Cause", "ExceptPC", "PRevID",
    "Config", "LLAddr", "WatchLo", "WatchHi", nullptr, nullptr, nullptr, "Debug",
    "DEPC", "PerfCnt", "ErrCtl", "CacheErr", "TagLo", "TagHi", "ErrorEPC", "DESAVE",
};

// The value line's operand pieces brought to the normal form; names without a number of
// their own ("hi", "lo", "ACC", "Q", "I", "*RES*", the FPU control names) are dropped.
void normaliseValue(const std::string& line, std::string& mnemonic, std::vector<NormalOperand>& ops)
{
    ASSERT_EQ(line.substr(0, 1), "(");
    std::string text = line.substr(11);
    size_t end = text.find_first_of("\t,");
    mnemonic = text.substr(0, end);
    while (!mnemonic.empty() && mnemonic.back() == ' ')
        mnemonic.pop_back();
    mnemonic = lower(mnemonic);
    ops.clear();
    std::string rest = end == std::string::npos ? "" : text.substr(end + 1);
    size_t at = 0;
    while (at < rest.size()) {
        size_t comma = rest.find(',', at);
        if (comma == std::string::npos)
            comma = rest.size();
        std::string piece = rest.substr(at, comma - at);
        at = comma + 1;
        if (piece.empty())
            continue;
        if (piece.size() > 2 && piece.compare(piece.size() - 2, 2, "))") == 0) {
            ops.push_back({'n', int64_t(std::strtoul(piece.c_str(), nullptr, 16))});
            piece = piece.substr(piece.find('(') + 1, piece.size() - piece.find('(') - 2);
        }
        if (piece.back() != ')') {
            ops.push_back({'n', int64_t(std::strtoul(piece.c_str(), nullptr, 16))});
            continue;
        }
        const size_t open = piece.rfind('(');
        const std::string inner = piece.substr(open + 1, piece.size() - open - 2);
        int64_t v = 0;
        int i = -1;
        if (parseNumber(inner, v))
            ops.push_back({'n', v});
        else if ((i = indexIn(kValueGpr, inner)) >= 0)
            ops.push_back({'r', i});
        else if ((i = indexIn(kValueCop0, inner)) >= 0)
            ops.push_back({'r', i});
        else if (inner.rfind("FPR", 0) == 0)
            ops.push_back({'f', std::atoi(inner.c_str() + 3)});
        else if (inner.rfind("VF", 0) == 0)
            ops.push_back({'v', std::atoi(inner.c_str() + 2)});
        else if (inner.rfind("VI", 0) == 0)
            ops.push_back({'i', std::atoi(inner.c_str() + 2)});
    }
}

// The value form's own spellings against objdump's.
const std::map<std::string, std::string> kValueAliases = {
    {"dsdbu", "dsubu"}, {"pexts", "pext5"}, {"ppacs", "ppac5"}, {"nop", "sll"},
    {"adds", "add.s"}, {"subs", "sub.s"}, {"muls", "mul.s"}, {"divs", "div.s"}, {"sqrts", "sqrt.s"},
    {"abss", "abs.s"}, {"movs", "mov.s"}, {"negs", "neg.s"}, {"rsqrts", "rsqrt.s"}, {"addas", "adda.s"},
    {"subas", "suba.s"}, {"mulas", "mula.s"}, {"madds", "madd.s"}, {"msubs", "msub.s"},
    {"maddas", "madda.s"}, {"msubas", "msuba.s"}, {"maxs", "max.s"}, {"mins", "min.s"},
    {"cvtws", "trunc.w.s"}, {"cvtsw", "cvt.s.w"}, {"cfs", "c.f.s"}, {"ceqs", "c.eq.s"},
    {"clts", "c.lt.s"}, {"cles", "c.le.s"},
};

// Instructions the value form's tables leave to the unknown routine.
const std::set<std::string> kValueUnknown = {
    "madd", "maddu", "plzcw", "mfhi1", "mthi1", "mflo1", "mtlo1", "div1", "divu1", "madd1", "maddu1",
    "pmfhl", "pmthl", "psllh", "psrlh", "psrah", "psllw", "psrlw", "psraw",
    "vmulaq", "vabs", "vmulai", "vclipw", "vsubaq", "vmsubaq", "vsubai", "vmsubai", "vsuba", "vmsuba",
    "vopmula", "vnop", "vlqi", "vsqi", "vlqd", "vsqd", "vmtir", "vmfir", "vilwr", "viswr",
};

// Every register the value line shows must be one objdump shows (the line leaves some out),
// and every number must be objdump's.
std::string compareValue(const ListedWord& w, const std::string& line)
{
    std::string mn;
    std::vector<NormalOperand> mine;
    normaliseValue(line, mn, mine);
    if (mn == "*** bad op ***")
        return kObjdumpUnnamed.count(w.mnemonic) || kOtherProcessors.count(w.mnemonic) ||
                       kValueUnknown.count(base(w.mnemonic))
                   ? ""
                   : "unknown";
    if (kObjdumpUnnamed.count(w.mnemonic))
        return w.address >= kRandomStart || kDecodedWider.count(lower(mn)) || base(mn) == "bc2f" || base(mn) == "bc2t" ||
                       mn == "bc2fl" || mn == "bc2tl" || mn == "sqrts"
                   ? ""
                   : "objdump knows no instruction";
    if (mn == "ori" && w.mnemonic == "dli" && mine.size() == 3 && mine[1] == NormalOperand{'r', 0}) {
        mn = "dli";
        mine.erase(mine.begin() + 1);
    }
    auto alias = kValueAliases.find(mn);
    const std::string want = alias != kValueAliases.end() ? alias->second : mn;
    if (want != ((w.word >> 26) == 18 ? base(w.mnemonic) : w.mnemonic))
        return "mnemonic " + want;
    std::vector<NormalOperand> theirs = normaliseObjdump(w.operands);
    if (mn == "jalr" && theirs.size() == 1)
        theirs.push_back({'r', 31}); // objdump leaves out rd 31
    if (mn == "jal" && !mine.empty() && mine.back() == NormalOperand{'r', 31})
        mine.pop_back(); // the link register's value
    if (mn == "dsll32" || mn == "dsrl32" || mn == "dsra32")
        for (NormalOperand& o : mine)
            if (o.kind == 'n')
                o.value -= 32;
    if (mn == "mfsa" || mn == "mtsa")
        std::erase_if(mine, [](const NormalOperand& o) { return o.kind == 'n'; }); // the SA register's value
    if (mn == "cfc1" || mn == "ctc1")
        std::erase_if(theirs, [&](const NormalOperand& o) { return o == NormalOperand{'r', int64_t((w.word >> 11) & 0x1f)}; });
    if (mn == "cache" && !theirs.empty())
        theirs.front().value &= 0x1f;
    std::vector<NormalOperand> pool = theirs;
    for (const NormalOperand& o : mine) {
        auto it = std::find(pool.begin(), pool.end(), o);
        if (it == pool.end())
            return "operand " + describe({o}) + "| " + describe(mine) + "| " + describe(theirs);
        pool.erase(it);
    }
    const bool numbersShown = std::any_of(mine.begin(), mine.end(), [](auto& o) { return o.kind == 'n'; });
    if (numbersShown && std::any_of(pool.begin(), pool.end(), [](auto& o) { return o.kind == 'n'; }))
        return "numbers " + describe(mine) + "| " + describe(theirs);
    return "";
}

TEST(EeObjdump, ValueFormAgrees)
{
    const std::vector<ListedWord> listing = parseObjdump(reinterpret_cast<const char*>(guest_disasm_ee_objdump));
    symbolMapClear();
    const EeRegisterFile saved = cpuRegs;
    int mismatches = 0;
    std::string line;
    for (const ListedWord& w : listing) {
        cpuRegs.code = w.word;
        cpuRegs.pc = w.address; // so that BR is the branch's own target
        eeDisassembleCurrent(line);
        const std::string why = compareValue(w, line);
        if (!why.empty() && ++mismatches <= 40)
            ADD_FAILURE() << std::hex << w.word << ": " << line << " | " << w.mnemonic << " " << w.operands << " | "
                          << why;
    }
    cpuRegs = saved;
    EXPECT_EQ(mismatches, 0);
}

} // namespace
