/*
 * Expands printf-style formats into a std::string, with additions such as hs for std::string
 * objects, a and la for IP and MAC addresses and L for 64-bit integers. strAppendFormatV parses
 * each conversion into flags, width, precision and qualifier, fetches the argument and passes it
 * to a helper that appends the padded field; the other entry points wrap it. Floating-point text
 * takes two stages: generateDigits produces rounded digits and a point position, and the exponent
 * or fixed builder lays them out. Arguments come from one va_list in order, so their types must
 * match the format.
 */
#include "foundation/format.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <xmmintrin.h>

namespace {

// Flags of a single conversion. SIGN and LARGE follow from the conversion letter, the rest from
// the characters after the percent sign; p without a width also sets ZEROPAD.
enum : unsigned {
    ZEROPAD = 0x01,
    SIGN = 0x02,
    PLUS = 0x04,
    SPACE = 0x08,
    LEFT = 0x10,
    SPECIAL = 0x20,
    LARGE = 0x40,
};

const char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Work area of the digit generator: enough for the 309 integer digits of the largest double.
constexpr int kDigitAreaSize = 349;
// Usual size of a converted floating-point field; longer fields grow past it.
constexpr size_t kFieldAreaSize = 80;

// A count of zero or less appends nothing, so callers can pass a width that their subtractions
// have driven negative.
void appendPad(std::string& out, int count, char c)
{
    if (count > 0)
        out.append(static_cast<size_t>(count), c);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal run of a width or precision; saturates instead of overflowing.
int readNumber(const char*& fmt)
{
    int value = 0;
    while (isDigit(*fmt)) {
        int digit = *fmt++ - '0';
        // The limit is tested before multiplying, so the product cannot overflow. Once at INT_MAX
        // the value stays there while the remaining digits are still consumed.
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return value;
}

// Everything that takes up room is subtracted from width first, and what is left becomes padding
// in one of three places: spaces before the sign, zeros after sign and prefix, or spaces at the
// end. For 42 with "%+05d" the sign leaves 4, the digits leave 2, and the result is "+0042".
template <typename U>
void appendNumber(std::string& out, U num, int base, int width, int precision, unsigned flags)
{
    static_assert(std::is_unsigned_v<U>);
    if (base < 2 || base > 36)
        return;
    const char* digits = (flags & LARGE) ? kUpperDigits : kLowerDigits;
    if (flags & LEFT)
        flags &= ~ZEROPAD;
    const char pad = (flags & ZEROPAD) ? '0' : ' ';

    char sign = 0;
    if (flags & SIGN) {
        if (static_cast<std::make_signed_t<U>>(num) < 0) {
            sign = '-';
            // Negating the unsigned value is defined even for the smallest number: 0x80000000
            // becomes 2147483648, whose signed counterpart would overflow.
            num = U(0) - num;
            width--;
        } else if (flags & PLUS) {
            sign = '+';
            width--;
        } else if (flags & SPACE) {
            sign = ' ';
            width--;
        }
    }
    if (flags & SPECIAL) {
        if (base == 16)
            width -= 2;
        else if (base == 8)
            width--;
    }

    // One character per bit is enough for base 2, the longest case. Digits are stored lowest first
    // and read out backwards at the end.
    char tmp[sizeof(U) * 8];
    int count = 0;
    if (num == 0) {
        tmp[count++] = '0';
    } else if (base == 16) {
        for (; num != 0; num >>= 4)
            tmp[count++] = digits[num & 15];
    } else {
        for (; num != 0; num /= static_cast<U>(base))
            tmp[count++] = digits[num % static_cast<U>(base)];
    }

    // Precision is a minimum digit count. The default of -1 is raised to count here, and "%8.3d"
    // of 5 gives five spaces and "005".
    if (count > precision)
        precision = count;
    width -= precision;
    if (!(flags & (ZEROPAD | LEFT))) {
        appendPad(out, width, ' ');
        width = 0;
    }
    if (sign)
        out += sign;
    if (flags & SPECIAL) {
        if (base == 8)
            out += '0';
        else if (base == 16)
            out += "0x";
    }
    if (!(flags & LEFT)) {
        appendPad(out, width, pad);
        width = 0;
    }
    appendPad(out, precision - count, '0');
    while (count > 0)
        out += tmp[--count];
    appendPad(out, width, ' ');
}

// Text fields (s, hs, a, A): padded with spaces, on the right with LEFT.
void appendText(std::string& out, const char* text, size_t len, int width, unsigned flags)
{
    // The width > 0 test is needed because the default width of -1 turns into a huge size_t and
    // would pass the first comparison.
    int padding = static_cast<size_t>(width) > len && width > 0 ? width - static_cast<int>(len) : 0;
    if (!(flags & LEFT))
        appendPad(out, padding, ' ');
    out.append(text, len);
    if (flags & LEFT)
        appendPad(out, padding, ' ');
}

// With a precision, the text need not be terminated: the search stops after that many characters,
// and the precision itself is the length if no zero was found.
size_t boundedLength(const char* text, int precision)
{
    if (precision < 0)
        return std::strlen(text);
    const void* end = std::memchr(text, 0, static_cast<size_t>(precision));
    return end ? static_cast<const char*>(end) - text : static_cast<size_t>(precision);
}

void appendIpAddress(std::string& out, const uint8_t* addr, int width, unsigned flags)
{
    char tmp[16];
    int len = 0;
    for (int i = 0; i < 4; i++) {
        if (i != 0)
            tmp[len++] = '.';
        unsigned byte = addr[i];
        if (byte >= 100)
            tmp[len++] = static_cast<char>('0' + byte / 100);
        // The test is on the whole byte, so the inner zero of 105 is kept: 105 / 10 % 10 = 0.
        if (byte >= 10)
            tmp[len++] = static_cast<char>('0' + byte / 10 % 10);
        tmp[len++] = static_cast<char>('0' + byte % 10);
    }
    appendText(out, tmp, static_cast<size_t>(len), width, flags);
}

void appendMacAddress(std::string& out, const uint8_t* addr, int width, unsigned flags)
{
    const char* digits = (flags & LARGE) ? kUpperDigits : kLowerDigits;
    // Six pairs and five colons make 17 characters.
    char tmp[18];
    int len = 0;
    for (int i = 0; i < 6; i++) {
        if (i != 0)
            tmp[len++] = ':';
        tmp[len++] = digits[addr[i] >> 4];
        tmp[len++] = digits[addr[i] & 15];
    }
    appendText(out, tmp, static_cast<size_t>(len), width, flags);
}

// Decimal digits of a finite v >= 0: in significant mode `ndigits` digits, in fixed mode
// `ndigits` digits after the point. Returns the digit count; `decpt` receives the position
// of the decimal point relative to the first digit.
int generateDigits(double v, int ndigits, bool fixed, char (&buf)[kDigitAreaSize + 1], int& decpt)
{
    double intPart;
    double frac = std::modf(v, &intPart);
    int d = 0;
    int len = 0;

    if (intPart != 0) {
        char reversed[kDigitAreaSize];
        int n = 0;
        while (intPart != 0 && n < kDigitAreaSize) {
            double f = std::modf(intPart / 10, &intPart);
            // The fraction of intPart / 10 is the last digit in tenths, but may fall just short,
            // as 0.6999 for 7. Adding 0.03 lifts it over the edge without reaching the next digit.
            reversed[n++] = static_cast<char>(static_cast<int>((f + 0.03) * 10) + '0');
        }
        d = n;
        while (n > 0)
            buf[len++] = reversed[--n];
    } else if (frac > 0) {
        // Leading zeros of a pure fraction are counted, not stored: 0.00123 is scaled to 0.123
        // with d = -2. A zero value skips this loop, which would not end for it.
        while (frac * 10 < 1) {
            frac *= 10;
            d--;
        }
    }

    decpt = d;
    // Index of the digit that decides the rounding, one past the last one kept. It is 64 bits wide
    // because a huge precision plus d could overflow an int.
    int64_t lastDigit = int64_t{ndigits} + (fixed ? d : 0);
    // The first nonzero digit lies too far right to affect the result, as for 0.004 with one
    // decimal: 1 - 2 = -1.
    if (lastDigit < 0) {
        buf[0] = 0;
        return 0;
    }
    while (len <= lastDigit && len < kDigitAreaSize) {
        double digit;
        frac = std::modf(frac * 10, &digit);
        buf[len++] = static_cast<char>(static_cast<int>(digit) + '0');
    }
    // More digits were asked for than the area holds, so the result is cut off without rounding.
    if (lastDigit >= kDigitAreaSize) {
        buf[kDigitAreaSize - 1] = 0;
        return kDigitAreaSize - 1;
    }

    int last = static_cast<int>(lastDigit);
    int i = last;
    // Adding 5 to the deciding digit rounds halves up: 2.5 with no decimals has digits "25", the 5
    // overflows and the 2 becomes 3. If the carry leaves the first digit, the number gains a
    // place. 9.99 with one decimal turns "999" into "100" with the point after two digits; fixed
    // mode then keeps one digit more, giving "10.0".
    buf[i] = static_cast<char>(buf[i] + 5);
    while (buf[i] > '9') {
        buf[i] = '0';
        if (i > 0) {
            ++buf[--i];
        } else {
            buf[0] = '1';
            ++decpt;
            if (fixed)
                ++last;
        }
    }
    buf[last] = 0;
    return last;
}

void buildExponentForm(std::string& text, double v, int precision, bool upper)
{
    char digits[kDigitAreaSize + 1];
    int decpt;
    int count = generateDigits(v, precision + 1, false, digits, decpt);

    text += digits[0];
    if (precision > 0)
        text += '.';
    // A precision beyond the digit area is completed with zeros.
    int copied = count - 1 < precision ? count - 1 : precision;
    text.append(digits + 1, static_cast<size_t>(copied));
    appendPad(text, precision - copied, '0');
    text += upper ? 'E' : 'e';

    // decpt counts places before the point, so the exponent is one less. Zero also has decpt 0 but
    // must show exponent 0, not -1.
    int exp = decpt == 0 ? (v == 0.0 ? 0 : -1) : decpt - 1;
    if (exp < 0) {
        text += '-';
        exp = -exp;
    } else {
        text += '+';
    }
    // The exponent always gets three digits, which suffices for the range of a double.
    text += static_cast<char>('0' + exp / 100 % 10);
    text += static_cast<char>('0' + exp / 10 % 10);
    text += static_cast<char>('0' + exp % 10);
}

void buildFixedForm(std::string& text, double v, int precision)
{
    char digits[kDigitAreaSize + 1];
    int decpt;
    int count = generateDigits(v, precision, true, digits, decpt);

    // No digits are left after rounding, as for 0.04 with one decimal; the zeros are written out
    // here to give "0.0".
    if (count == 0) {
        text += '0';
        if (precision > 0) {
            text += '.';
            appendPad(text, precision, '0');
        }
    } else if (decpt <= 0) {
        text += "0.";
        // The zeros that generateDigits only counted return here: digits "12" with decpt -2 become
        // "0.0012".
        appendPad(text, -decpt, '0');
        text.append(digits, static_cast<size_t>(count));
    } else {
        for (int pos = 0; pos < count; pos++) {
            if (pos == decpt)
                text += '.';
            text += digits[pos];
        }
    }
}

// fmt is one of e E f g G; v is finite and >= 0.
void buildFloatText(std::string& text, double v, char fmt, int precision)
{
    bool upper = fmt == 'E' || fmt == 'G';
    if (fmt == 'G' || fmt == 'E')
        fmt = static_cast<char>(fmt + ('a' - 'A'));

    if (fmt == 'g') {
        char digits[kDigitAreaSize + 1];
        int decpt;
        // Run only for decpt, after rounding, because a carry can change the form: 999999.5 at
        // precision 6 rounds to seven places, so magnitude is 6, above 5, and the exponent form is
        // used.
        generateDigits(v, precision, false, digits, decpt);
        int magnitude = decpt - 1;
        if (magnitude < -4 || magnitude > precision - 1) {
            fmt = 'e';
            precision -= 1;
        } else {
            fmt = 'f';
            // In %g the precision counts significant digits, but the fixed form wants decimals:
            // 1234.5 at precision 6 has decpt 4 and so gets 2. A negative decpt adds decimals
            // instead.
            precision -= decpt;
        }
    }

    if (fmt == 'e')
        buildExponentForm(text, v, precision, upper);
    else
        buildFixedForm(text, v, precision);
}

// The point belongs before the exponent: "1e+010" becomes "1.e+010", and "3" becomes "3.".
void forceDecimalPoint(std::string& text)
{
    size_t exp = text.find_first_of("eE");
    if (exp == std::string::npos)
        text += '.';
    else
        text.insert(exp, 1, '.');
}

// Only zeros after the point go, and the point too if nothing is left behind it: "1.50000" becomes
// "1.5", "2.00000e+010" becomes "2e+010", and "100" stays.
void cropTrailingZeros(std::string& text)
{
    size_t point = text.find('.');
    if (point == std::string::npos)
        return;
    size_t exp = text.find_first_of("eE", point);
    size_t end = exp == std::string::npos ? text.size() : exp;
    size_t keep = end;
    while (keep > point + 1 && text[keep - 1] == '0')
        keep--;
    if (keep == point + 1)
        keep = point;
    text.erase(keep, end - keep);
}

// Kept out of line so that its arithmetic runs under the rounding mode its caller loads.
__attribute__((noinline)) void appendFloat(std::string& out, double num, int width, int precision,
                                           char fmt, unsigned flags)
{
    if (flags & LEFT)
        flags &= ~ZEROPAD;

    char sign = 0;
    // Comparisons with a NaN are false, so its sign bit is examined separately.
    if (num < 0.0 || (std::isnan(num) && std::signbit(num))) {
        sign = '-';
        num = -num;
        width--;
    } else if (flags & PLUS) {
        sign = '+';
        width--;
    } else if (flags & SPACE) {
        sign = ' ';
        width--;
    }

    std::string text;
    text.reserve(kFieldAreaSize);
    if (!std::isfinite(num)) {
        // The digit generator cannot end for these; print them as the C library does.
        bool upper = fmt == 'E' || fmt == 'G';
        text = std::isnan(num) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        // Zero padding would turn the text into something like "00inf".
        flags &= ~ZEROPAD;
    } else {
        // Room for the adjustments of the g and e forms without overflow.
        if (precision > INT_MAX - 8)
            precision = INT_MAX - 8;
        // -1 means that the format gave no precision. The %g form needs at least one significant
        // digit, so its 0 becomes 1.
        if (precision < 0)
            precision = 6;
        else if (precision == 0 && (fmt == 'g' || fmt == 'G'))
            precision = 1;

        buildFloatText(text, num, fmt, precision);
        if ((flags & SPECIAL) && precision == 0)
            forceDecimalPoint(text);
        if (fmt == 'g' && !(flags & SPECIAL))
            cropTrailingZeros(text);
    }

    const char pad = (flags & ZEROPAD) ? '0' : ' ';
    int len = text.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
    width -= len;
    if (!(flags & (ZEROPAD | LEFT))) {
        appendPad(out, width, ' ');
        width = 0;
    }
    if (sign)
        out += sign;
    if (!(flags & LEFT)) {
        appendPad(out, width, pad);
        width = 0;
    }
    out += text;
    appendPad(out, width, ' ');
}

// The emulation thread runs with round toward zero and flush to zero; formatting must not
// depend on that, so the conversion runs under the default control word.
class DefaultMxcsr {
public:
    // The destructor reloads the caller's control word, also when an append throws, so the setting
    // cannot leak into the emulation thread.
    DefaultMxcsr() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80); }
    ~DefaultMxcsr() { _mm_setcsr(saved_); }
    DefaultMxcsr(const DefaultMxcsr&) = delete;
    DefaultMxcsr& operator=(const DefaultMxcsr&) = delete;

private:
    unsigned saved_;
};

const std::string& nullStringPlaceholder()
{
    // Allocated once and never freed, so the reference stays valid even while static objects are
    // destroyed at exit.
    static const std::string* const placeholder = new std::string("<NULL>");
    return *placeholder;
}

} // namespace

// Each pass handles one run of literal text or one conversion and leaves fmt on its last
// character, which the loop's increment then skips. Cases that finish their own output use
// continue; the integer cases only set base and flags and break to the shared code at the bottom.
// out keeps its earlier content, and args is used up by the call.
void strAppendFormatV(std::string& out, const char* fmt, va_list args)
{
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            const char* start = fmt;
            while (fmt[1] && fmt[1] != '%')
                ++fmt;
            out.append(start, static_cast<size_t>(fmt + 1 - start));
            continue;
        }

        unsigned flags = 0;
        // Flags may come in any order and repeat; the loop ends with fmt on the first character
        // that is not one.
        for (bool more = true; more;) {
            switch (*++fmt) {
            case '-': flags |= LEFT; break;
            case '+': flags |= PLUS; break;
            case ' ': flags |= SPACE; break;
            case '#': flags |= SPECIAL; break;
            case '0': flags |= ZEROPAD; break;
            default: more = false; break;
            }
        }

        int width = -1;
        if (isDigit(*fmt)) {
            width = readNumber(fmt);
        } else if (*fmt == '*') {
            ++fmt;
            width = va_arg(args, int);
            if (width < 0) {
                flags |= LEFT;
                // A negative width argument means left alignment, and INT_MIN has no positive
                // counterpart, hence INT_MAX.
                width = width == INT_MIN ? INT_MAX : -width;
            }
        }

        int precision = -1;
        if (*fmt == '.') {
            ++fmt;
            if (isDigit(*fmt)) {
                precision = readNumber(fmt);
            } else if (*fmt == '*') {
                ++fmt;
                precision = va_arg(args, int);
            }
            // A lone point and a negative argument both count as precision 0.
            if (precision < 0)
                precision = 0;
        }

        char qualifier = 0;
        if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L')
            qualifier = *fmt++;

        int base = 10;
        switch (*fmt) {
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            if (!(flags & LEFT))
                appendPad(out, width - 1, ' ');
            out += c;
            if (flags & LEFT)
                appendPad(out, width - 1, ' ');
            continue;
        }

        case 's':
            if (qualifier == 'h') {
                const std::string* s = va_arg(args, const std::string*);
                const std::string& text = s ? *s : nullStringPlaceholder();
                size_t len = text.size();
                if (precision >= 0 && static_cast<size_t>(precision) < len)
                    len = static_cast<size_t>(precision);
                appendText(out, text.data(), len, width, flags);
            } else {
                const char* s = va_arg(args, const char*);
                if (!s)
                    s = "<NULL>";
                appendText(out, s, boundedLength(s, precision), width, flags);
            }
            continue;

        case 'p':
            // A pointer without a width is filled with zeros to two digits per byte, 16 in a
            // 64-bit build.
            if (width == -1) {
                width = 2 * static_cast<int>(sizeof(void*));
                flags |= ZEROPAD;
            }
            appendNumber<uintptr_t>(out, reinterpret_cast<uintptr_t>(va_arg(args, void*)), 16, width,
                                    precision, flags);
            continue;

        case 'n':
            *va_arg(args, int32_t*) = static_cast<int32_t>(out.size());
            continue;

        case 'A':
            flags |= LARGE;
            [[fallthrough]];
        case 'a': {
            const uint8_t* addr = va_arg(args, const uint8_t*);
            if (qualifier == 'l')
                appendMacAddress(out, addr, width, flags);
            else
                appendIpAddress(out, addr, width, flags);
            continue;
        }

        case 'o':
            base = 8;
            break;

        case 'X':
            flags |= LARGE;
            [[fallthrough]];
        case 'x':
            base = 16;
            break;

        case 'd':
        case 'i':
            flags |= SIGN;
            break;

        case 'u':
            break;

        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            double value = va_arg(args, double);
            // Lives until the continue below, so it covers just this conversion.
            DefaultMxcsr nearest;
            appendFloat(out, value, width, precision, *fmt, flags | SIGN);
            continue;
        }

        default:
            // "%%" gives one percent sign, and an unknown letter is printed with its percent sign.
            // If the format ends after the percent sign, stepping back lets the loop's increment
            // land on the terminator instead of past it.
            if (*fmt != '%')
                out += '%';
            if (*fmt)
                out += *fmt;
            else
                --fmt;
            continue;
        }

        // Only L reads 64 bits; l reads 32 like no qualifier at all, so a 64-bit argument needs L.
        if (qualifier == 'L') {
            appendNumber<uint64_t>(out, va_arg(args, uint64_t), base, width, precision, flags);
        } else {
            uint32_t num = va_arg(args, uint32_t);
            if (qualifier == 'h')
                num = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(num)));
            // A short arrives promoted to int; keeping the low 16 bits makes "%hd" of 65535 print
            // -1.
            appendNumber<uint32_t>(out, num, base, width, precision, flags);
        }
    }
}

void strAppendFormat(std::string& out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    strAppendFormatV(out, fmt, args);
    va_end(args);
}

void strFormatV(std::string& out, const char* fmt, va_list args)
{
    // out is emptied before the arguments are read, so none of them may point into it.
    out.clear();
    out.reserve(96);
    strAppendFormatV(out, fmt, args);
}

void strFormat(std::string& out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    strFormatV(out, fmt, args);
    va_end(args);
}

std::string strFromFormatV(const char* fmt, va_list args)
{
    std::string out;
    strFormatV(out, fmt, args);
    return out;
}

// The result is complete before va_end, and the returned string owns its text.
std::string strFromFormat(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = strFromFormatV(fmt, args);
    va_end(args);
    return out;
}
