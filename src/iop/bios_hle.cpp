/*
 * Carries out guest console calls in host code and holds the name and handler tables of the A0, B0
 * and C0 call vectors. Each bios_ function takes its arguments from the guest registers, prints on
 * the host console and sets pc to ra, so the guest goes on as if the routine had returned.
 * bios_printf splits the format into directives, convert draws their arguments through ArgWords,
 * and the text gathers in a CyanLine. biosHleReset has to run before the handler tables hold any
 * entry.
 */
#include "iop/bios_hle.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/console.h"
#include "iop/memory.h"
#include "iop/registers.h"

// clang-format off
const char* const biosA0Names[256] = {
    "open", "lseek", "read", "write", "close", "ioctl", "exit", "sys_a0_07", "getc", "putc", "todigit",
    "atof", "strtoul", "strtol", "abs", "labs", "atoi", "atol", "atob", "setjmp", "longjmp", "strcat",
    "strncat", "strcmp", "strncmp", "strcpy", "strncpy", "strlen", "index", "rindex", "strchr", "strrchr",
    "strpbrk", "strspn", "strcspn", "strtok", "strstr", "toupper", "tolower", "bcopy", "bzero", "bcmp",
    "memcpy", "memset", "memmove", "memcmp", "memchr", "rand", "srand", "qsort", "strtod", "malloc", "free",
    "lsearch", "bsearch", "calloc", "realloc", "InitHeap", "_exit", "getchar", "putchar", "gets", "puts",
    "printf", "sys_a0_40", "LoadTest", "Load", "Exec", "FlushCache", "InstallInterruptHandler", "GPU_dw",
    "mem2vram", "SendGPUStatus", "GPU_cw", "GPU_cwb", "SendPackets", "sys_a0_4c", "GetGPUStatus", "GPU_sync",
    "sys_a0_4f", "sys_a0_50", "LoadExec", "GetSysSp", "sys_a0_53", "_96_init()", "_bu_init()", "_96_remove()",
    "sys_a0_57", "sys_a0_58", "sys_a0_59", "sys_a0_5a", "dev_tty_init", "dev_tty_open", "sys_a0_5d",
    "dev_tty_ioctl", "dev_cd_open", "dev_cd_read", "dev_cd_close", "dev_cd_firstfile", "dev_cd_nextfile",
    "dev_cd_chdir", "dev_card_open", "dev_card_read", "dev_card_write", "dev_card_close",
    "dev_card_firstfile", "dev_card_nextfile", "dev_card_erase", "dev_card_undelete", "dev_card_format",
    "dev_card_rename", "dev_card_6f", "_bu_init", "_96_init", "_96_remove", "sys_a0_73", "sys_a0_74",
    "sys_a0_75", "sys_a0_76", "sys_a0_77", "_96_CdSeekL", "sys_a0_79", "sys_a0_7a", "sys_a0_7b",
    "_96_CdGetStatus", "sys_a0_7d", "_96_CdRead", "sys_a0_7f", "sys_a0_80", "sys_a0_81", "sys_a0_82",
    "sys_a0_83", "sys_a0_84", "_96_CdStop", "sys_a0_86", "sys_a0_87", "sys_a0_88", "sys_a0_89", "sys_a0_8a",
    "sys_a0_8b", "sys_a0_8c", "sys_a0_8d", "sys_a0_8e", "sys_a0_8f", "sys_a0_90", "sys_a0_91", "sys_a0_92",
    "sys_a0_93", "sys_a0_94", "sys_a0_95", "AddCDROMDevice", "AddMemCardDevide", "DisableKernelIORedirection",
    "EnableKernelIORedirection", "sys_a0_9a", "sys_a0_9b", "SetConf", "GetConf", "sys_a0_9e", "SetMem",
    "_boot", "SystemError", "EnqueueCdIntr", "DequeueCdIntr", "sys_a0_a4", "ReadSector", "get_cd_status",
    "bufs_cb_0", "bufs_cb_1", "bufs_cb_2", "bufs_cb_3", "_card_info", "_card_load", "_card_auto", "bufs_cd_4",
    "sys_a0_af", "sys_a0_b0", "sys_a0_b1", "do_a_long_jmp", "sys_a0_b3", "?",
};

// Entries after the last name are null, here from 0x5e on, so a lookup has to check before using
// the text.
const char* const biosB0Names[256] = {
    "SysMalloc", "sys_b0_01", "sys_b0_02", "sys_b0_03", "sys_b0_04", "sys_b0_05", "sys_b0_06", "DeliverEvent",
    "OpenEvent", "CloseEvent", "WaitEvent", "TestEvent", "EnableEvent", "DisableEvent", "OpenTh", "CloseTh",
    "ChangeTh", "sys_b0_11", "InitPAD", "StartPAD", "StopPAD", "PAD_init", "PAD_dr", "ReturnFromExecption",
    "ResetEntryInt", "HookEntryInt", "sys_b0_1a", "sys_b0_1b", "sys_b0_1c", "sys_b0_1d", "sys_b0_1e",
    "sys_b0_1f", "UnDeliverEvent", "sys_b0_21", "sys_b0_22", "sys_b0_23", "sys_b0_24", "sys_b0_25",
    "sys_b0_26", "sys_b0_27", "sys_b0_28", "sys_b0_29", "sys_b0_2a", "sys_b0_2b", "sys_b0_2c", "sys_b0_2d",
    "sys_b0_2e", "sys_b0_2f", "sys_b0_30", "sys_b0_31", "open", "lseek", "read", "write", "close", "ioctl",
    "exit", "sys_b0_39", "getc", "putc", "getchar", "putchar", "gets", "puts", "cd", "format", "firstfile",
    "nextfile", "rename", "delete", "undelete", "AddDevice", "RemoteDevice", "PrintInstalledDevices",
    "InitCARD", "StartCARD", "StopCARD", "sys_b0_4d", "_card_write", "_card_read", "_new_card", "Krom2RawAdd",
    "sys_b0_52", "sys_b0_53", "_get_errno", "_get_error", "GetC0Table", "GetB0Table", "_card_chan",
    "sys_b0_59", "sys_b0_5a", "ChangeClearPAD", "_card_status", "_card_wait",
};

// The names end at 0x1c; the entries from 0x1d on are null.
const char* const biosC0Names[256] = {
    "InitRCnt", "InitException", "SysEnqIntRP", "SysDeqIntRP", "get_free_EvCB_slot", "get_free_TCB_slot",
    "ExceptionHandler", "InstallExeptionHandler", "SysInitMemory", "SysInitKMem", "ChangeClearRCnt",
    "SystemError", "InitDefInt", "sys_c0_0d", "sys_c0_0e", "sys_c0_0f", "sys_c0_10", "sys_c0_11",
    "InstallDevices", "FlushStfInOutPut", "sys_c0_14", "_cdevinput", "_cdevscan", "_circgetc", "_circputc",
    "ioabort", "sys_c0_1a", "KernelRedirect", "PatchAOTable",
};
// clang-format on

BiosHleHandler biosA0Handlers[256];
BiosHleHandler biosB0Handlers[256];
BiosHleHandler biosC0Handlers[256];

namespace {

// A reference, not a copy: writes to r.pc and r.GPR change the guest CPU at once. GPR 4 to 7 are
// a0-a3, 29 is sp and 31 is ra.
IopCpuState& r = iopCpuState;

constexpr size_t kLineSize = 1024;
// One conversion may give more than a line (a wide field): it is printed in pieces, up to
// this much; a conversion that would give more is printed as its directive text.
constexpr int kMaxConversion = 1 << 20;

// The output line: printed whenever it is full, so a line of any length arrives whole.
class CyanLine {
public:
    // At most 1023 bytes are held, which leaves room for the NUL. Appending 1500 bytes to an empty
    // line stores 1023, prints them when the loop comes round, and keeps the other 477.
    void append(const char* text, size_t n)
    {
        while (n > 0) {
            if (len_ == kLineSize - 1)
                flush();
            const size_t take = std::min(n, kLineSize - 1 - len_);
            std::memcpy(buf_ + len_, text, take);
            len_ += take;
            text += take;
            n -= take;
        }
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    // There is no destructor to do this, so the owner has to call it at the end or the last piece
    // is lost. An empty line prints nothing.
    void flush()
    {
        if (len_ == 0)
            return;
        buf_[len_] = '\0';
        conPrintColor(kColorCyan, "%s", 0, buf_);
        len_ = 0;
    }

private:
    char buf_[kLineSize];
    size_t len_ = 0;
};

// Formats one value with a directive made only of '%', digits, at most one '.' and the
// conversion character, so the host formatter sees a well-formed format and one argument.
template <typename T>
void appendFormatted(CyanLine& line, const char* spec, T value)
{
    char small[kLineSize];
    // snprintf returns the full length even when the text is cut: 1023 still fits in small with
    // its NUL, while 1024 has to be formatted again into big.
    const int n = std::snprintf(small, sizeof small, spec, value);
    // Appended up to a NUL that a %c may have made, as a string append would.
    if (n < 0 || n > kMaxConversion) {
        line.append(spec);
    } else if (size_t(n) < sizeof small) {
        line.append(small);
    } else {
        std::string big(size_t(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), spec, value);
        line.append(big.c_str());
    }
}

// The next argument word: a0-a3 were spilled to the caller's argument area at sp.
class ArgWords {
public:
    explicit ArgWords(uint32_t sp) : sp_(sp) {}
    uint32_t next()
    {
        const uint32_t v = iopBusRead32(sp_ + n_);
        n_ += 4;
        return v;
    }

private:
    uint32_t sp_;
    // Starts past the a0 slot, which holds the format itself. The first three calls read sp+4,
    // sp+8 and sp+12, the spilled a1-a3, and the fourth reads sp+16, the caller's first stack
    // argument.
    uint32_t n_ = 4;
};

// Runs one collected directive (without its 'l's) ending in conv.
void convert(CyanLine& line, std::string spec, char conv, ArgWords& args)
{
    // Adds the conversion character to the collected text, so "%08" and 'x' give "%08x". The old
    // forms D and O are passed on as 'd' and 'o'.
    auto format = [&](char c) { return spec + c; };
    switch (conv) {
    case '%':
        // Takes no argument word, so the directives after it keep their places.
        line.append("%", 1);
        break;
    case 'd': case 'i': case 'D':
        appendFormatted(line, format('d').c_str(), int32_t(args.next()));
        break;
    case 'o': case 'O':
        appendFormatted(line, format('o').c_str(), args.next());
        break;
    case 'x': case 'X': case 'u':
        appendFormatted(line, format(conv).c_str(), args.next());
        break;
    case 'p':
        appendFormatted(line, format('p').c_str(), reinterpret_cast<void*>(uintptr_t(args.next())));
        break;
    case 'c':
        appendFormatted(line, format('c').c_str(), int(uint8_t(args.next())));
        break;
    // The argument is a guest address, so the text is first copied into a host buffer; width and
    // precision then apply to the copy.
    case 's': {
        char text[kLineSize];
        if (!iopReadGuestString(args.next(), text, sizeof text))
            std::strcpy(text, "(null)");
        appendFormatted(line, format('s').c_str(), static_cast<const char*>(text));
        break;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        appendFormatted(line, format(conv).c_str(), double(args.next()));
        break;
    // An unknown conversion prints nothing and leaves its argument word for the next directive.
    default:
        break;
    }
}

} // namespace

// Spills a0-a3 to the caller's argument area, so that register and stack arguments form one run of
// words, and puts the old contents back afterwards.
void bios_printf()
{
    const uint32_t sp = r.GPR[29];
    uint8_t saved[16];
    // Keeps what the 16 bytes at sp held, since the guest may have its own data there. The count
    // returned is also the amount copied back.
    const size_t savedBytes = iopCopyFromGuest(saved, sp, sizeof saved);
    for (uint32_t i = 0; i < 4; ++i)
        iopBusWrite32(sp + 4 * i, r.GPR[4 + i]);

    CyanLine line;
    char fmt[kLineSize];
    if (!iopReadGuestString(r.GPR[4], fmt, sizeof fmt)) {
        line.append("(null)");
    } else {
        ArgWords args(sp);
        for (const char* p = fmt; *p != '\0'; ++p) {
            if (*p != '%') {
                line.append(p, 1);
                continue;
            }
            std::string spec = "%";
            bool dot = false, wellFormed = true;
            // Looks one character ahead, so p stays on the last character taken and the conversion
            // character is left for the step below. "%5.2ld" collects "%5.2" and drops the 'l', as
            // every argument is read as one 32-bit word.
            while (p[1] == '.' || p[1] == 'l' || (p[1] >= '0' && p[1] <= '9')) {
                ++p;
                if (*p == '.') {
                    // A second dot spoils the directive: "%1.2.3d" is skipped whole, prints
                    // nothing and uses no argument.
                    wellFormed = wellFormed && !dot;
                    dot = true;
                }
                if (*p != 'l')
                    spec += *p;
            }
            if (p[1] == '\0')
                break; // the string ends inside the directive
            ++p;
            if (wellFormed)
                convert(line, spec, *p, args);
        }
    }
    // Has to wait until the last directive is done, because ArgWords reads the spilled words from
    // this same area.
    iopCopyToGuest(sp, saved, savedBytes);
    line.flush();
    r.pc = r.GPR[31];
}

void bios_write()
{
    // The guest's own write runs afterwards and must find nothing left to write, so a2
    // reaches 0 even when the bytes run into an unmapped page.
    uint32_t p = r.GPR[5];
    // Only for a start address that is unmapped; a run that meets an unmapped page later just
    // stops there.
    if (r.GPR[6] != 0 && iopHostSpan(p) == 0)
        conPrint("%s", 0, "(null)");
    // a2 itself is the counter, while a1 stays as it was because p is a local copy. The mapping is
    // checked again for each byte, so the run may cross pages.
    while (r.GPR[6] != 0) {
        if (iopHostSpan(p) == 0) {
            r.GPR[6] = 0;
            break;
        }
        conPrint("%c", 0, *iopPhysToHost(p));
        ++p;
        --r.GPR[6];
    }
    r.pc = r.GPR[31];
}

// Serves both A0 0x3e and B0 0x3f, and adds no newline of its own.
void bios_puts()
{
    char text[kLineSize];
    if (!iopReadGuestString(r.GPR[4], text, sizeof text))
        std::strcpy(text, "(null)");
    conPutColor(kColorCyan, text);
    r.pc = r.GPR[31];
}

void bios_putchar()
{
    // Only the low byte of a0 counts: 0x141 prints 'A' (0x41).
    conPrintColor(kColorCyan, "%c", 0, int(uint8_t(r.GPR[4])));
    r.pc = r.GPR[31];
}

// Clears the three tables before filling them, so a null entry means that no host handler is set
// for that call. The indexes match the name tables, for example 0x3f is "printf" in A0 but "puts"
// in B0.
void biosHleReset()
{
    std::memset(biosA0Handlers, 0, sizeof biosA0Handlers);
    std::memset(biosB0Handlers, 0, sizeof biosB0Handlers);
    std::memset(biosC0Handlers, 0, sizeof biosC0Handlers);
    biosA0Handlers[0x3e] = bios_puts;
    biosA0Handlers[0x3f] = bios_printf;
    biosB0Handlers[0x3d] = bios_putchar;
    biosB0Handlers[0x3f] = bios_puts;
}

void biosHleShutdown() {}
