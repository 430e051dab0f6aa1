/*
 * Compares the project's printf-like formatter with the C library over generated tables, and with
 * literal texts where the two differ by design. A FieldForm and a set of flag bits become a format
 * through specText, runForm feeds it to both engines, and MismatchLog gathers the differences.
 * Filters such as integerAgreesWithC and isRoundingTie drop cases with a known different answer,
 * and small fix-up functions adapt the reference text. Floating-point tests run under two MXCSR
 * settings, and their reference texts are made before the setting is switched.
 */
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace {

std::string cFormat(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The measuring pass consumes its argument list, so it works on a copy and leaves the original
    // for the pass that writes.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The second pass writes n characters plus a terminator, which lands on the string's own
    // terminator. An encoding error (negative n) yields an empty string.
    if (n > 0)
        vsnprintf(out.data(), static_cast<size_t>(n) + 1, fmt, args);
    va_end(args);
    return out;
}

// Collects mismatches of a generated table and reports the first few with their formats.
class MismatchLog {
public:
    void check(const std::string& got, const std::string& want, const std::string& what)
    {
        ++checked_;
        if (got == want)
            return;
        // Only the first 20 mismatches are printed, but counting goes on, so the total reported at
        // the end is right.
        if (++failed_ <= 20)
            ADD_FAILURE() << what << ": got [" << got << "] want [" << want << "]";
    }
    // The verdict falls when the log goes out of scope. Requiring at least one checked case
    // catches a filter that has skipped the entire table.
    ~MismatchLog()
    {
        EXPECT_EQ(failed_, 0) << "of " << checked_ << " cases";
        EXPECT_GT(checked_, 0);
    }

private:
    int checked_ = 0;
    int failed_ = 0;
};

// Width and precision forms of a conversion spec, with the argument values of the '*' forms.
enum class Width { None, Digits, Star };
// DotOnly is a bare point, as in "%.d", and means precision 0; None means that no precision was
// given.
enum class Precision { None, DotOnly, Digits, Star };

// The values are written into the format for Digits and passed as arguments for Star; for None and
// DotOnly they are unused.
struct FieldForm {
    Width width;
    int widthValue;
    Precision precision;
    int precisionValue;
};

// Includes a negative '*' width, which means left-aligned, a negative '*' precision, and a
// precision larger than the width (3 and 12).
const FieldForm kIntegerForms[] = {
    {Width::None, 0, Precision::None, 0},    {Width::Digits, 1, Precision::None, 0},
    {Width::Digits, 5, Precision::None, 0},  {Width::Digits, 12, Precision::None, 0},
    {Width::Star, 7, Precision::None, 0},    {Width::Star, -7, Precision::None, 0},
    {Width::None, 0, Precision::DotOnly, 0}, {Width::None, 0, Precision::Digits, 0},
    {Width::None, 0, Precision::Digits, 1},  {Width::Digits, 6, Precision::Digits, 4},
    {Width::Digits, 3, Precision::Digits, 12}, {Width::Star, 9, Precision::Star, 3},
    {Width::Star, -9, Precision::Star, 3},   {Width::Digits, 8, Precision::Star, -1},
    {Width::None, 0, Precision::Star, 0},    {Width::Star, 0, Precision::Digits, 2},
};

std::string flagText(int bits)
{
    // The position in this string defines the flag bits: '-' 1, '+' 2, ' ' 4, '#' 8, '0' 16. Bits
    // 9 give "-#". Other functions here test these numbers directly, so the order must not change.
    static const char kFlagChars[] = "-+ #0";
    std::string s;
    for (int i = 0; i < 5; i++)
        if (bits & (1 << i))
            s += kFlagChars[i];
    return s;
}

std::string specText(const std::string& flags, const FieldForm& f, const std::string& tail)
{
    // For example, flags "-", width 6, precision 4 and tail "d" give "%-6.4d"; with both parts as
    // Star the result is "%-*.*d".
    std::string s = "%" + flags;
    if (f.width == Width::Digits)
        s += std::to_string(f.widthValue);
    else if (f.width == Width::Star)
        s += '*';
    if (f.precision == Precision::DotOnly)
        s += '.';
    else if (f.precision == Precision::Digits)
        s += "." + std::to_string(f.precisionValue);
    else if (f.precision == Precision::Star)
        s += ".*";
    return s + tail;
}

// The engine turns a negative '*' precision into 0, the C library into "none": hand the C
// library the engine's meaning.
int effectivePrecision(const FieldForm& f)
{
    switch (f.precision) {
    // -1 stands for "no precision", which callers must keep apart from an explicit 0.
    case Precision::None: return -1;
    case Precision::DotOnly: return 0;
    case Precision::Digits: return f.precisionValue;
    case Precision::Star: return f.precisionValue < 0 ? 0 : f.precisionValue;
    }
    return -1;
}

// Formats one value with both engines, passing the '*' arguments the form asks for.
template <typename Ours, typename Theirs>
void runForm(const FieldForm& f, const std::string& ours, const std::string& theirs, Ours value,
             Theirs cValue, std::string& got, std::string& want)
{
    bool starW = f.width == Width::Star;
    bool starP = f.precision == Precision::Star;
    // Both engines get the same width argument, but the C library gets the translated precision: a
    // '*' value of -1 goes to our engine as it is and to the C library as 0.
    int cPrecision = effectivePrecision(f);
    if (starW && starP) {
        got = strFromFormat(ours.c_str(), f.widthValue, f.precisionValue, value);
        want = cFormat(theirs.c_str(), f.widthValue, cPrecision, cValue);
    } else if (starW) {
        got = strFromFormat(ours.c_str(), f.widthValue, value);
        want = cFormat(theirs.c_str(), f.widthValue, cValue);
    } else if (starP) {
        got = strFromFormat(ours.c_str(), f.precisionValue, value);
        want = cFormat(theirs.c_str(), cPrecision, cValue);
    } else {
        got = strFromFormat(ours.c_str(), value);
        want = cFormat(theirs.c_str(), cValue);
    }
}

int octalDigits(uint64_t v)
{
    // Zero counts as one digit. For 8 the loop shifts once to 1 and then stops at 0, giving 2.
    int n = 1;
    while (v >>= 3)
        n++;
    return n;
}

// Where the engine's integer rules and the C library's part, by design: zero padding is kept
// with a precision, the value 0 always prints a digit, and the '#' prefix is added
// unconditionally.
bool integerAgreesWithC(int flagBits, const FieldForm& f, char conv, uint64_t magnitude, bool isZero)
{
    // Left alignment, whether by flag or by a negative '*' width, cancels zero padding in both
    // engines, so such cases stay comparable.
    bool left = (flagBits & 1) || (f.width == Width::Star && f.widthValue < 0);
    bool zeroPad = (flagBits & 16) && !left;
    bool special = flagBits & 8;
    int precision = effectivePrecision(f);
    // "%08.3d" of 5 is "     005" in C but "00000005" here.
    if (zeroPad && precision >= 0)
        return false;
    // C prints nothing at all for "%.0d" of 0; the engine prints "0".
    if (isZero && precision == 0)
        return false;
    // C leaves out the prefix for zero, while the engine gives "0x0".
    if (special && (conv == 'x' || conv == 'X') && isZero)
        return false;
    // C adds an octal 0 only if the precision has not already put one in front. "%#.4o" of 8 is
    // "0010" in C and "00010" here, as 4 exceeds the 2 digits of 8. At a precision of 2 both give
    // "010".
    if (special && conv == 'o' && (isZero || precision > octalDigits(magnitude)))
        return false;
    return true;
}

void fixUpperPrefix(std::string& want, int flagBits, char conv)
{
    if ((flagBits & 8) && conv == 'X') {
        // The engine writes a lower-case x even for %X, so "0XFF" becomes "0xFF". X is no
        // hexadecimal digit, so a match can only be the prefix.
        size_t at = want.find("0X");
        if (at != std::string::npos)
            want[at + 1] = 'x';
    }
}

TEST(FormatIntegers, AgreeWithCLibraryOverFlagsWidthsPrecisions)
{
    const int32_t values[] = {0, 1, -1, 7, 42, -42, 255, 0x8000, 123456789, INT32_MAX, INT32_MIN};
    const char convs[] = "diuoxX";
    MismatchLog log;
    // Counts through all 32 combinations of the five flags.
    for (int flagBits = 0; flagBits < 32; flagBits++) {
        std::string flags = flagText(flagBits);
        for (const FieldForm& f : kIntegerForms) {
            for (const char* c = convs; *c; c++) {
                bool isSigned = *c == 'd' || *c == 'i';
                for (const char* qual : {"", "l", "h"}) {
                    // h sign-extends for every conversion here; only d and i match the C library.
                    if (qual[0] == 'h' && !isSigned)
                        continue;
                    std::string ours = specText(flags, f, std::string(qual) + *c);
                    // ' ' does nothing for unsigned conversions; one C library prints it for
                    // 'u' regardless, so it is left out of the reference format.
                    std::string theirs = *c == 'u' ? specText(flagText(flagBits & ~4), f, std::string(qual) + *c) : ours;
                    for (int32_t v : values) {
                        // The filter must judge the value that is printed, not the one passed:
                        // with h, INT32_MIN is cut to its low 16 bits and becomes 0, so the rules
                        // for zero apply.
                        int32_t seen = qual[0] == 'h' ? static_cast<int16_t>(v) : v;
                        // Subtracting in 64-bit unsigned arithmetic avoids overflow for INT32_MIN.
                        // For unsigned conversions the value is first narrowed to 32 bits: -1 then
                        // has 11 octal digits, where a sign-extended 64-bit value would have 22
                        // and mislead the filter.
                        uint64_t magnitude = isSigned ? (seen < 0 ? 0 - static_cast<uint64_t>(int64_t{seen})
                                                                  : static_cast<uint64_t>(seen))
                                                      : static_cast<uint32_t>(seen);
                        if (!integerAgreesWithC(flagBits, f, *c, magnitude, seen == 0))
                            continue;
                        std::string got, want;
                        runForm(f, ours, theirs, v, v, got, want);
                        fixUpperPrefix(want, flagBits, *c);
                        log.check(got, want, ours + " of " + std::to_string(v));
                    }
                }
            }
        }
    }
}

TEST(FormatIntegers, SixtyFourBitAgreeWithCLibrary)
{
    const int64_t values[] = {0, 1, -1, 42, INT64_C(0x123456789abcdef0), INT64_C(1000000000000),
                              INT64_MIN, INT64_MAX, -INT64_C(98765432109876)};
    const char convs[] = "diuoxX";
    MismatchLog log;
    for (int flagBits = 0; flagBits < 32; flagBits++) {
        std::string flags = flagText(flagBits);
        for (const FieldForm& f : kIntegerForms) {
            for (const char* c = convs; *c; c++) {
                bool isSigned = *c == 'd' || *c == 'i';
                std::string ours = specText(flags, f, std::string("L") + *c);
                // The engine's 64-bit qualifier is L, the C library's is ll; the blank flag is
                // dropped for 'u' as in the 32-bit test.
                std::string theirs = specText(*c == 'u' ? flagText(flagBits & ~4) : flags, f, std::string("ll") + *c);
                for (int64_t v : values) {
                    // For INT64_MIN the unsigned subtraction gives 2^63, which no int64_t could
                    // hold.
                    uint64_t magnitude = isSigned && v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                    if (!integerAgreesWithC(flagBits, f, *c, magnitude, v == 0))
                        continue;
                    std::string got, want;
                    runForm(f, ours, theirs, v, static_cast<long long>(v), got, want);
                    fixUpperPrefix(want, flagBits, *c);
                    log.check(got, want, ours + " of " + std::to_string(v));
                }
            }
        }
    }
}

// %p is %x of the pointer, with width 8 and zero padding when no width is given.
TEST(FormatIntegers, PointerAgreesWithCLibraryHex)
{
    const uintptr_t values[] = {0, 0x1234, 0xdeadbeef, 0x80000000u};
    MismatchLog log;
    for (int flagBits = 0; flagBits < 32; flagBits++) {
        for (const FieldForm& f : kIntegerForms) {
            std::string ours = specText(flagText(flagBits), f, "p");
            int cFlags = flagBits;
            FieldForm cForm = f;
            // Spells out the engine's default for C: no width becomes the '0' flag (bit 16) plus
            // width 8. If '-' is set as well, C ignores the zero flag.
            if (f.width == Width::None) {
                cFlags |= 16;
                cForm.width = Width::Digits;
                cForm.widthValue = 8;
            }
            std::string theirs = specText(flagText(cFlags), cForm, "x");
            for (uintptr_t v : values) {
                // Judged on the translated flags and form, because the padding added above also
                // clashes with a precision.
                if (!integerAgreesWithC(cFlags, cForm, 'x', v, v == 0))
                    continue;
                std::string got, want;
                // Passing f rather than cForm is enough: the added width is already in the text,
                // and neither form then takes a '*' width argument.
                runForm(f, ours, theirs, reinterpret_cast<void*>(v), static_cast<unsigned>(v), got, want);
                log.check(got, want, ours + " of " + std::to_string(v));
            }
        }
    }
}

TEST(FormatText, CharsAndStringsAgreeWithCLibrary)
{
    const FieldForm forms[] = {
        {Width::None, 0, Precision::None, 0},   {Width::Digits, 1, Precision::None, 0},
        {Width::Digits, 6, Precision::None, 0}, {Width::Star, 8, Precision::None, 0},
        {Width::Star, -8, Precision::None, 0},  {Width::None, 0, Precision::DotOnly, 0},
        {Width::None, 0, Precision::Digits, 2}, {Width::Digits, 7, Precision::Digits, 20},
        {Width::Star, -5, Precision::Star, 3},  {Width::Digits, 4, Precision::Star, -1},
    };
    const char* texts[] = {"", "a", "ab", "hello world"};
    // The last value has a bit above the low byte; %c converts to unsigned char, so it must print
    // as a plain z.
    const int chars[] = {'A', ' ', 'z' + 0x100};
    MismatchLog log;
    // Only '-' is used, because C leaves '0' and '#' undefined for s and c, and there would be no
    // reference to compare with.
    for (const char* flags : {"", "-"}) {
        for (const FieldForm& f : forms) {
            std::string s = specText(flags, f, "s");
            for (const char* t : texts) {
                std::string got, want;
                runForm(f, s, s, t, t, got, want);
                log.check(got, want, s + " of \"" + t + "\"");
                std::string text(t);
                // %hs takes a pointer to a std::string, which the C library does not know, so the
                // reference is the plain %s format with the same characters.
                runForm(f, specText(flags, f, "hs"), s, &text, t, got, want);
                log.check(got, want, specText(flags, f, "hs") + " of \"" + t + "\"");
            }
            std::string c = specText(flags, f, "c");
            for (int ch : chars) {
                std::string got, want;
                runForm(f, c, c, ch, ch, got, want);
                log.check(got, want, c + " of " + std::to_string(ch));
            }
        }
    }
}

struct Expect {
    std::string got;
    const char* want;
};

void checkAll(const std::vector<Expect>& cases)
{
    // The number in the failure message is the entry's position in the list, counted from 0.
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(FormatIntegers, EngineRulesWhereTheCLibraryDiffers)
{
    // The h qualifier sign-extends before any conversion: 0x8000 prints as ffff8000, and 0x1ffff
    // loses its high bits to become -1, or FFFFFFFF. Widths include the prefix, so "%#08X" of 0xab
    // leaves six digits after 0x. The default width of %p works likewise: "%#p" of 0x1234 is
    // 0x001234.
    checkAll({
        {strFromFormat("%+d|% d|%05d|%-05d|", 5, 5, -42, 42), "+5| 5|-0042|42   |"},
        {strFromFormat("%#o %#o %#.4o", 8, 0, 8), "010 00 00010"},
        {strFromFormat("%#X %#x %#08X", 255, 0, 0xab), "0xFF 0x0 0x0000AB"},
        {strFromFormat("%.0d|%.d|%.0x|%.*u", 0, 0, 0, -3, 0), "0|0|0|0"},
        {strFromFormat("%08.3d|%-08.3d|%08.3x", 5, 5, 0x1f), "00000005|005     |0000001f"},
        {strFromFormat("%hx %hX %hu %ho", 0x8000, 0x1ffff, 0xffff, 0x8000),
         "ffff8000 FFFFFFFF 4294967295 37777700000"},
        {strFromFormat("%hd %hi %+hd", 0x18000, 0x7fff, 0x10005), "-32768 32767 +5"},
        {strFromFormat("%+u % x %+o", 5u, 5u, 8u), "5 5 10"},
        {strFromFormat("%p|%#p|%12p|%-10p|%p", reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0x1234),
                       reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0xab), nullptr),
         "00001234|0x001234|        1234|ab        |00000000"},
    });
}

TEST(FormatIntegers, SixtyFourBitTakesTwoArgumentWords)
{
    // The %d after each 64-bit value is the real check: if only one word had been taken, it would
    // print the leftover half instead of 7.
    EXPECT_EQ(strFromFormat("%Lx %d", UINT64_C(0x1122334455667788), 7), "1122334455667788 7");
    EXPECT_EQ(strFromFormat("%LX|%d|%Ld", UINT64_C(0xabcdef0123), -1, INT64_C(-5)), "ABCDEF0123|-1|-5");
    EXPECT_EQ(strFromFormat("%Lu %Lo", UINT64_MAX, UINT64_C(8)), "18446744073709551615 10");
    EXPECT_EQ(strFromFormat("%d %Ld %d", 1, INT64_MIN, 2), "1 -9223372036854775808 2");
}

TEST(FormatText, TextsNullsAndNetworkAddresses)
{
    std::string hello = "hello";
    // The length is given explicitly, since construction from the bare literal would stop at the
    // embedded zero.
    std::string withNul("a\0b", 3);
    const uint8_t ip[4] = {192, 168, 0, 1};
    const uint8_t mac[6] = {0, 1, 2, 171, 205, 239};
    const uint8_t zeros[4] = {0, 0, 0, 0};
    // A null pointer prints as <NULL>, which is padded and cut like other text, so "%.3s" leaves
    // "<NU". A negative '*' precision counts as 0 and prints nothing. The '0' flag pads text with
    // blanks, and addresses ignore the precision: "%.2a" still prints in full.
    checkAll({
        {strFromFormat("%5s|%-5s|", "ab", "ab"), "   ab|ab   |"},
        {strFromFormat("%.2s|%.*s|", "abcd", -1, "abcd"), "ab||"},
        {strFromFormat("%05s|%+s|%#c|%03c|", "ab", "x", 'y', 'z'), "   ab|x|y|  z|"},
        {strFromFormat("%s|%hs|%8s|%-8hs|%.3s", static_cast<const char*>(nullptr),
                       static_cast<const std::string*>(nullptr), static_cast<const char*>(nullptr),
                       static_cast<const std::string*>(nullptr), static_cast<const char*>(nullptr)),
         "<NULL>|<NULL>|  <NULL>|<NULL>  |<NU"},
        {strFromFormat("[%hs][%7hs][%-7hs][%.3hs]", &hello, &hello, &hello, &hello),
         "[hello][  hello][hello  ][hel]"},
        {strFromFormat("%a|%A|%la|%lA", ip, ip, mac, mac), "192.168.0.1|192.168.0.1|00:01:02:ab:cd:ef|00:01:02:AB:CD:EF"},
        {strFromFormat("[%14a][%-14a][%.2a][%018la][%a]", ip, ip, ip, mac, zeros),
         "[   192.168.0.1][192.168.0.1   ][192.168.0.1][ 00:01:02:ab:cd:ef][0.0.0.0]"},
    });
    // Kept out of the list above because its expected texts are C strings and would end at the
    // embedded zero.
    EXPECT_EQ(strFromFormat("[%hs]", &withNul), std::string("[a\0b]", 5));
}

TEST(FormatParsing, UnknownConversionsPercentAndFormatEnd)
{
    // An unknown conversion is copied with its percent sign but without flags and width: "%-5k"
    // gives "%k". A specification cut off by the end of the format leaves a single "%", whatever
    // had been read of it.
    checkAll({
        {strFromFormat("%k"), "%k"},
        {strFromFormat("%-5k|%5%|100%%"), "%k|%|100%"},
        {strFromFormat("abc%"), "abc%"},
        {strFromFormat("abc%-08.3l"), "abc%"},
        {strFromFormat("%d%", 4), "4%"},
        {strFromFormat("plain text"), "plain text"},
        {strFromFormat(""), ""},
    });
}

TEST(FormatOutput, AppendsAndStoresLengthForN)
{
    int32_t n = -1;
    std::string s;
    strAppendFormat(s, "abc%n", &n);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(n, 3);

    // %n stores the length of the entire string, earlier contents included: "xy" plus "abc" gives
    // 5.
    s = "xy";
    strAppendFormat(s, "abc%n", &n);
    EXPECT_EQ(s, "xyabc");
    EXPECT_EQ(n, 5);

    int32_t first = -1, second = -1;
    strAppendFormat(s, "%n%d-%n|", &first, 42, &second);
    EXPECT_EQ(s, "xyabc42-|");
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 8);

    // The clearing form starts from an empty string.
    strFormat(s, "ab%nc", &n);
    EXPECT_EQ(s, "abc");
    // Had the old nine characters been kept, the stored length would be 11.
    EXPECT_EQ(n, 2);
    // The clearing form also provides room for at least 96 characters, far more than this text
    // needs.
    EXPECT_GE(s.capacity(), 96u);
    EXPECT_EQ(strFromFormat("%s=%d", "x", 1), "x=1");
}

// --- Floating point: every case runs with the default MXCSR and with the emulation thread's.

class ScopedMxcsr {
public:
    // Switches the register for the lifetime of the object and restores the value found, so later
    // tests in this thread run with their usual rounding.
    explicit ScopedMxcsr(unsigned value) : saved_(_mm_getcsr()) { _mm_setcsr(value); }
    ~ScopedMxcsr() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

class FormatFloat : public ::testing::TestWithParam<unsigned> {};

// 0x1F80 masks the exceptions and rounds to nearest. 0xFFC0 adds flush-to-zero (0x8000),
// truncation (0x6000) and denormals-are-zero (0x40). The same texts are expected under both.
INSTANTIATE_TEST_SUITE_P(Mxcsr, FormatFloat, ::testing::Values(0x1F80u, 0xFFC0u),
                         [](const auto& info) { return info.param == 0x1F80u ? "Default" : "TruncateFlushDaz"; });

struct FloatCase {
    const char* fmt;
    double value;
    const char* want;
};

void checkFloatCases(const std::vector<FloatCase>& cases, unsigned mxcsr)
{
    ScopedMxcsr mode(mxcsr);
    for (const FloatCase& c : cases) {
        unsigned before = _mm_getcsr();
        std::string got = strFromFormat(c.fmt, c.value);
        unsigned after = _mm_getcsr();
        // Compares the whole register, sticky exception flags included, so the engine must leave
        // no trace of its own arithmetic.
        EXPECT_EQ(after, before) << c.fmt;
        EXPECT_EQ(got, c.want) << c.fmt << " of " << c.value;
    }
}

TEST_P(FormatFloat, EngineDigitsAndLayout)
{
    // The smallest positive double. With denormals-are-zero set, ordinary SSE arithmetic would
    // read it as 0, yet its digits must still come out.
    const double denormal = 4.9406564584124654e-324;
    // Exponents have three digits, and %G keeps trailing zeros: 0.5 gives 0.500000. Exact halves
    // round up, so "%.0f" of 0.5 is 1 and "%.0G" of 25 is 3E+001, where C rounds to even. Negative
    // zero loses its sign, and zero padding goes between sign and digits.
    checkFloatCases({
        {"%e", 0.0, "0.000000e+000"},
        {"%.2e", 1.5, "1.50e+000"},
        {"%E", 12345.678, "1.234568E+004"},
        {"%e", 0.5, "5.000000e-001"},
        {"%.3e", 0.99999, "1.000e+000"},
        {"%e", 1e-300, "1.000000e-300"},
        {"%e", denormal, "4.940656e-324"},
        {"%.3e", 1.7976931348623157e308, "1.798e+308"},
        {"%g", 0.0001, "0.0001"},
        {"%g", 0.00001, "1e-005"},
        {"%G", 0.00001, "1.00000E-005"},
        {"%g", 100000.0, "100000"},
        {"%g", 1000000.0, "1e+006"},
        {"%g", 0.0, "0"},
        {"%G", 0.5, "0.500000"},
        {"%g", 9.9999996, "10"},
        {"%.0g", 5.0, "5"},
        {"%.0G", 5.0, "5"},
        {"%.0G", 25.0, "3E+001"},
        {"%#g", 2.5, "2.50000"},
        {"%.0f", 0.5, "1"},
        {"%.0f", 1.5, "2"},
        {"%.0f", 0.3, "0"},
        {"%.1f", 9.96, "10.0"},
        {"%.2f", 0.005, "0.01"},
        {"%.2f", 0.001, "0.00"},
        {"%.3f", -0.0005, "-0.001"},
        {"%f", -0.0, "0.000000"},
        {"%f", 0.1, "0.100000"},
        {"%f", 3.14159265358979, "3.141593"},
        {"%f", denormal, "0.000000"},
        {"%#.0f", 2.0, "2."},
        {"%#.0e", 5.0, "5.e+000"},
        {"%+.1f|", 2.0, "+2.0|"},
        {"% .1f|", 2.0, " 2.0|"},
        {"%08.2f", -1.5, "-0001.50"},
        {"%-8.2f|", -1.5, "-1.50   |"},
        {"%+12.3e|", 1234.5, " +1.235e+003|"},
        {"%-+12.3E|", 1234.5, "+1.235E+003 |"},
        {"%012g", -0.00001, "-000001e-005"},
    }, GetParam());
}

// Whether the digits after the kept ones are exactly one half: the engine rounds such ties
// up, the C library to even.
bool isRoundingTie(double v, char conv, int precision)
{
    // Eighty digits after the point expose what follows the kept ones. For -2.25 at precision 1
    // the next digit is 5 and the rest are zeros: a tie. For 0.1 at precision 0 the next digit is
    // 1: no tie.
    std::string exact = cFormat(conv == 'f' ? "%.80f" : "%.80e", v);
    size_t start = exact.find('.') + 1;
    // For g the precision counts significant digits, one of which stands before the point, hence
    // one less to skip.
    int keep = conv == 'f' ? precision : (conv == 'e' ? precision : (precision == 0 ? 0 : precision - 1));
    size_t at = start + static_cast<size_t>(keep);
    size_t end = conv == 'f' ? exact.size() : exact.find('e');
    if (at >= end || exact[at] != '5')
        return false;
    for (size_t i = at + 1; i < end; i++)
        if (exact[i] != '0')
            return false;
    return true;
}

// C prints at least two exponent digits; the engine always prints three.
std::string widenExponent(std::string s)
{
    size_t e = s.find_first_of("eE");
    // "e-05" is four characters and gets a zero after its sign: "1e-05" becomes "1e-005".
    // Three-digit exponents are left alone. The exponent must end the text, so padded fields
    // cannot go through here.
    if (e != std::string::npos && s.size() - e == 4)
        s.insert(e + 2, 1, '0');
    return s;
}

// With '#' the C library keeps a point for 'g'; the engine keeps one only when digits follow.
std::string dropLonePoint(std::string s)
{
    size_t e = s.find_first_of("eE");
    size_t end = e == std::string::npos ? s.size() : e;
    // Removes a point directly before the exponent or the end, as in "7." or "5.e+000"; a point
    // followed by digits stays.
    if (end > 0 && s[end - 1] == '.')
        s.erase(end - 1, 1);
    return s;
}

struct GeneratedFloat {
    std::string fmt;
    bool starWidth;
    int width;
    double value;
    std::string want;
};

std::vector<GeneratedFloat> generateFloatTable()
{
    // Negative zero is left out because the engine prints it without a sign, unlike C; the literal
    // table covers it.
    const double fixedValues[] = {0.0,   1.0,       0.5,        1.5,     -2.25,  3.75,  10.0,     123.456,
                                  -0.001234, 98765.4321, 1e-7,   0.1,    2.5e-5, 1234567.0, -7.0};
    const double expValues[] = {1.0,        0.5,       -2.25,    3.75,     123.456,  -0.001234,
                                98765.4321, 1e-7,      0.1,      2.5e-5,   1234567.0, 6.02214076e23,
                                1.7976931348623157e308, 1e-300,  -7.0,    999.0};
    // No form uses a '*' precision, since a table row carries at most a width as an extra
    // argument.
    const FieldForm fixedForms[] = {
        {Width::None, 0, Precision::None, 0},    {Width::Digits, 4, Precision::Digits, 0},
        {Width::Digits, 12, Precision::None, 0}, {Width::None, 0, Precision::Digits, 1},
        {Width::Digits, 12, Precision::Digits, 2}, {Width::Star, 14, Precision::Digits, 3},
        {Width::Star, -14, Precision::Digits, 8}, {Width::None, 0, Precision::DotOnly, 0},
    };
    std::vector<GeneratedFloat> table;
    for (int flagBits = 0; flagBits < 32; flagBits++) {
        std::string flags = flagText(flagBits);
        for (const FieldForm& f : fixedForms) {
            std::string fmt = specText(flags, f, "f");
            int precision = effectivePrecision(f) < 0 ? 6 : effectivePrecision(f);
            for (double v : fixedValues) {
                // The tie test needs the precision in effect, which is why a missing one was
                // replaced by the default of 6.
                if (isRoundingTie(v, 'f', precision))
                    continue;
                bool star = f.width == Width::Star;
                std::string want = star ? cFormat(fmt.c_str(), f.widthValue, v) : cFormat(fmt.c_str(), v);
                table.push_back({fmt, star, f.widthValue, v, want});
            }
        }
    }
    // e, E, g and G without width: the exponent and the '#' point are the only differences.
    for (const char* flags : {"", "+", " ", "#", "-"}) {
        // -1 means that the precision is left out of the format.
        for (int precision : {-1, 0, 1, 2, 5, 8}) {
            for (char conv : {'e', 'E', 'g', 'G'}) {
                std::string prec = precision < 0 ? "" : "." + std::to_string(precision);
                std::string fmt = std::string("%") + flags + prec + conv;
                bool isG = conv == 'g' || conv == 'G';
                bool keepsZeros = conv == 'G' || flags[0] == '#';
                // The C library keeps trailing zeros of 'G' only with '#'.
                std::string cFmt = std::string("%") + flags + (conv == 'G' && flags[0] != '#' ? "#" : "") + prec + conv;
                int p = precision < 0 ? 6 : precision;
                for (double v : expValues) {
                    // C treats a precision of 0 as 1 for g, so the tie is looked for after one
                    // significant digit.
                    if (isRoundingTie(v, isG ? 'g' : 'e', isG && p == 0 ? 1 : p))
                        continue;
                    std::string want = widenExponent(cFormat(cFmt.c_str(), v));
                    // Forcing '#' on the reference also forces a point: "%#.0G" of -7 gives "-7."
                    // in C, while the engine prints "-7".
                    if (isG && keepsZeros)
                        want = dropLonePoint(want);
                    table.push_back({fmt, false, 0, v, want});
                }
            }
        }
    }
    return table;
}

TEST_P(FormatFloat, AgreesWithCLibraryExceptOnTies)
{
    // Expected texts come from the C library under the default MXCSR.
    std::vector<GeneratedFloat> table = generateFloatTable();
    // Must come after the table is built, or truncation could change the C library's reference
    // texts as well.
    ScopedMxcsr mode(GetParam());
    MismatchLog log;
    for (const GeneratedFloat& c : table) {
        std::string got = c.starWidth ? strFromFormat(c.fmt.c_str(), c.width, c.value)
                                      : strFromFormat(c.fmt.c_str(), c.value);
        char what[64];
        snprintf(what, sizeof what, " of %.17g", c.value);
        log.check(got, c.want, c.fmt + what);
    }
}

TEST_P(FormatFloat, InfinityAndNanPrintAsTheCLibraryDoes)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* formats[] = {"%f", "%e", "%g", "%E", "%G", "%+f", "% e", "%8f|", "%-8g|",
                             "%08f|", "%#.0f", "%-+9.3e|", "%*f|"};
    struct Want {
        std::string fmt;
        double value;
        std::string text;
    };
    std::vector<Want> wants;
    for (const char* fmt : formats) {
        for (double v : {inf, -inf, nan}) {
            bool star = std::string(fmt).find('*') != std::string::npos;
            // The -7 feeds the '*' width of the last format and asks for left alignment in seven
            // columns. These references, too, are made before the register changes.
            wants.push_back({fmt, v, star ? cFormat(fmt, -7, v) : cFormat(fmt, v)});
        }
    }
    ScopedMxcsr mode(GetParam());
    MismatchLog log;
    for (const Want& w : wants) {
        bool star = w.fmt.find('*') != std::string::npos;
        std::string got = star ? strFromFormat(w.fmt.c_str(), -7, w.value) : strFromFormat(w.fmt.c_str(), w.value);
        log.check(got, w.text, w.fmt);
    }
}

// A NaN keeps its sign bit in the text, as the C library prints it; -0 is not below zero.
TEST_P(FormatFloat, NegativeNanPrintsItsSign)
{
    const double negNan = -std::numeric_limits<double>::quiet_NaN();
    // The expectations below depend on the negation having set the sign bit, so this is confirmed
    // before going on.
    ASSERT_TRUE(std::signbit(negNan));
    struct Case {
        const char* fmt;
        const char* text;
    } cases[] = {
        {"%f", "-nan"}, {"%E", "-NAN"}, {"%+g", "-nan"}, {"% e", "-nan"}, {"%7f|", "   -nan|"},
        {"%-7f|", "-nan   |"},
    };
    ScopedMxcsr mode(GetParam());
    for (const Case& c : cases)
        EXPECT_EQ(strFromFormat(c.fmt, negNan), c.text) << c.fmt;
    EXPECT_EQ(strFromFormat("%f", std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST_P(FormatFloat, FieldsLongerThanTheWorkAreaArePrintedWhole)
{
    ScopedMxcsr mode(GetParam());
    std::string big = strFromFormat("%f", 1e300);
    // 1e300 has 301 digits before the point, followed by the point and six decimals.
    ASSERT_EQ(big.size(), 301u + 7u);
    EXPECT_EQ(big.substr(0, 10), "1000000000");
    EXPECT_EQ(big.substr(301), ".000000");
    EXPECT_EQ(big.find_first_not_of("0123456789", 0), 301u);

    std::string negative = strFromFormat("[%-320.1f]", -1.7976931348623157e308);
    ASSERT_EQ(negative.size(), 322u);
    EXPECT_EQ(negative.substr(0, 6), "[-1797");
    // One bracket, the sign and 309 digits put the point at index 311. The number takes 312 of the
    // 320 columns, which leaves 8 blanks before the closing bracket.
    EXPECT_EQ(negative.substr(311), ".0" + std::string(8, ' ') + "]");

    // Beyond the digit area the text is cut, and a long precision is completed with zeros.
    std::string third = strFromFormat("%.400f", 1.0 / 3.0);
    // Of the 400 decimals asked for, 348 are printed after "0.".
    EXPECT_EQ(third.size(), 2u + 348u);
    EXPECT_EQ(third.substr(0, 12), "0.3333333333");
    std::string longExp = strFromFormat("%.400e", 0.25);
    // With an exponent the full 400 decimals appear, zeros making up the rest, so "e-001" starts
    // at 2 + 400 = 402.
    EXPECT_EQ(longExp.size(), 2u + 400u + 5u);
    EXPECT_EQ(longExp.substr(0, 6), "2.5000");
    EXPECT_EQ(longExp.substr(402), "e-001");
    EXPECT_EQ(strFromFormat("%.100f", 0.0), "0." + std::string(100, '0'));
}

} // namespace
