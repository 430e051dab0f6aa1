// Seeks and reads: the block and seek times, the road of a read through the read event
// into IOP RAM by DMA 3, DVD block headers on both layers, DMA requests smaller than a
// block, failing and slow sources, audio blocks, deliveries at the end of IOP RAM, the
// action commands, and the N-command names.
#include "cdvd_machine.h"

#include "iop/cdvd_commands.h"

namespace {

class CdvdRead : public CdvdMachine {};

// A source whose answers the tests choose, over the image reader.
struct FakeSource {
    // The state is static because the entry points are plain function pointers without a context
    // argument. It outlives a test, so install() has to set it back first.
    static inline int32_t trackResult = 0;
    static inline int32_t bufferResult = 0;
    static inline int bufferNotReady = 0; // answers -2 this many times first
    static inline int bufferCalls = 0;
    static inline int32_t dualType = 0;
    static inline uint32_t layer1Start = 0;
    static inline uint8_t fill = 0;

    static int32_t PS2E_CALL readTrack(uint32_t, int32_t) { return trackResult; }
    // The buffer is filled before the result is returned, so with bufferResult at -1 a failed
    // fetch still leaves nonzero bytes behind, and a test can tell whether the caller throws them
    // away. Only the not-ready answer leaves the buffer untouched.
    static int32_t PS2E_CALL getBuffer2(uint8_t* buffer)
    {
        ++bufferCalls;
        if (bufferNotReady > 0) {
            --bufferNotReady;
            return -2;
        }
        // Byte i holds fill + i cut to eight bits: with fill 0x10, byte 0 is 0x10, byte 239 is
        // 0xFF and byte 240 starts again at 0.
        for (int i = 0; i < kCdromTransferSize; ++i)
            buffer[i] = uint8_t(fill + i);
        return bufferResult;
    }
    static int32_t PS2E_CALL getDualInfo(int32_t* type, uint32_t* start)
    {
        *type = dualType;
        *start = layer1Start;
        return 0;
    }
    // Replaces three entries of the active source and leaves the others as they were. It also
    // resets the answers, so a test must set its own values after this call, not before.
    static void install()
    {
        trackResult = bufferResult = 0;
        bufferNotReady = bufferCalls = 0;
        dualType = 0;
        layer1Start = 0;
        fill = 0x10;
        activeDiscSource.CDVDreadTrack = readTrack;
        activeDiscSource.CDVDgetBuffer2 = getBuffer2;
        activeDiscSource.CDVDgetDualInfo = getDualInfo;
    }
};

TEST_F(CdvdRead, BlockTimeFollowsBlockSizeMediaAndSpeed)
{
    struct Case {
        int32_t blockSize, speed;
        int media;
        uint32_t cycles;
    };
    // The cycles grow with the block size and fall with the speed. A CD costs 240 cycles a byte at
    // speed 1, so 2048 bytes at 24 take 2048 * 240 / 24 = 20480; a DVD costs 22.5, so 2064 bytes
    // at 4 take 2064 * 22.5 / 4 = 11610.
    const Case cases[] = {{2048, 24, kCdvdMediaCd, 20480},   {2064, 4, kCdvdMediaDvd, 11610},
                          {2352, 1, kCdvdMediaCd, 564480},   {2368, 12, kCdvdMediaCd, 47360},
                          {2340, 2, kCdvdMediaCd, 280800},   {2064, 24, kCdvdMediaDvd, 1935}};
    for (const Case& c : cases) {
        cdvd.BlockSize = c.blockSize;
        cdvd.Speed = c.speed;
        EXPECT_EQ(cdvdBlockReadTime(c.media), c.cycles) << c.blockSize << " at " << c.speed;
    }
}

TEST_F(CdvdRead, SeekTimeByUnsignedDistance)
{
    struct Case {
        int media;
        uint32_t from, to, cycles;
        int seekDone;
    };
    constexpr uint32_t rt = 1000;
    // The rows sit on both sides of each limit. Distances under 8 sectors on CD and under 16 on
    // DVD cost one read time a sector; up to 4370 on CD and 14763 on DVD the seek costs 1105920
    // cycles, and beyond that 3686400. Direction does not matter. From 0xFFFFFFFC to 4 the
    // distance wraps to 8, which gives 8 * rt, and distance 0 still costs one read time.
    const Case cases[] = {
        {kCdvdMediaCd, 5000, 5000, rt, 1},          {kCdvdMediaCd, 5000, 5001, rt, 0},
        {kCdvdMediaCd, 5000, 5007, 7 * rt, 0},      {kCdvdMediaCd, 5000, 4993, 7 * rt, 0},
        {kCdvdMediaCd, 5000, 5008, 1105920, 0},     {kCdvdMediaCd, 5000, 9370, 1105920, 0},
        {kCdvdMediaCd, 5000, 9371, 3686400, 0},     {kCdvdMediaCd, 9371, 5000, 3686400, 0},
        {kCdvdMediaDvd, 5000, 5015, 15 * rt, 0},    {kCdvdMediaDvd, 5000, 5016, 1105920, 0},
        {kCdvdMediaDvd, 20000, 34763, 1105920, 0},  {kCdvdMediaDvd, 20000, 34764, 3686400, 0},
        {kCdvdMediaDvd, 0, 0x80000000u, 3686400, 0}, {kCdvdMediaDvd, 0xFFFFFFFCu, 4, 8 * rt, 0},
    };
    for (const Case& c : cases) {
        cdvd.Spinning = 1;
        cdvd.Sector = c.from;
        cdvd.ReadTime = rt;
        cdvd.SeekDone = 1;
        EXPECT_EQ(cdvdStartSeek(c.to, c.media), c.cycles) << c.from << " to " << c.to;
        EXPECT_EQ(cdvd.SeekDone, c.seekDone) << c.from << " to " << c.to;
        EXPECT_EQ(cdvd.SeekToSector, c.to);
        EXPECT_EQ(cdvd.NReady, kCdvdBusy);
    }
    // Until the spindle is up, every seek costs the spin-up.
    cdvd.Spinning = 0;
    // Distance 0 would cost one read time on a turning disc. Here it costs the spin-up, and the
    // call marks the spindle as turning, so the next seek goes by distance.
    cdvd.Sector = 100;
    EXPECT_EQ(cdvdStartSeek(100, kCdvdMediaCd), 12288000u);
    EXPECT_EQ(cdvd.Spinning, 1);
}

TEST_F(CdvdRead, FirstReadSpinsUpThenDeliversEachBlockByDma3)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    std::memset(iopRam + 0x100000, 0xAA, 4 * 2048);
    setDma3(0x100000, 512, 3);
    readParams(20, 3);
    const uint32_t start = iopCpuState.cycle;
    ncmd(0x06);
    EXPECT_EQ(cdvd.NReady, kCdvdBusy);
    EXPECT_EQ(cdvd.ReadTime, 20480u);
    EXPECT_EQ(cdvd.RetryCnt, 256);

    // Block by block: the spin-up, the seek step, then one block time each.
    runIop(12288000 + 20480 - 1);
    EXPECT_EQ(ram(0x100000, 16), std::string(16, '\xAA'));
    runIop(1);
    EXPECT_EQ(ram(0x100000, 2048), imageSector("ps2cd.iso", 20));
    EXPECT_EQ(iopHwWord(kCdvdDmaMadr), 0x100800u);
    EXPECT_EQ(iopHwWord(kCdvdDmaBcr), 0x00020200u);
    EXPECT_EQ(cdvd.Sector, 21u);
    EXPECT_EQ(ireg() & 4, 0u) << "completion before the last block";

    EXPECT_EQ(runUntilReady(), 2u * 20480);
    EXPECT_EQ(iopCpuState.cycle - start, 12288000u + 3 * 20480);
    EXPECT_EQ(ram(0x100000, 3 * 2048), imageSector("ps2cd.iso", 20, 3));
    EXPECT_EQ(ram(0x100000 + 3 * 2048, 16), std::string(16, '\xAA'));
    EXPECT_EQ(cdvd.Sector, 23u);
    EXPECT_EQ(cdvd.nSectors, 0);
    EXPECT_EQ(cdvd.NReady, kCdvdReady);
    EXPECT_EQ(cdvd.IntrReason, 2);
    EXPECT_EQ(ireg() & 4, 4u);
    EXPECT_EQ(intcStat() & 2, 2u);
    EXPECT_EQ(iopHwWord(kCdvdDmaChcr) & 0x01000000, 0u);
    EXPECT_EQ(iopHwWord(0x10F4) & 0x08000000, 0x08000000u) << "no DMA 3 completion flag";

    // The next sector is contiguous: one block time to seek, then the seek step, one
    // block time before the block.
    setDma3(0x100000, 512, 1);
    // The first read left the drive at sector 23, so sector 24 is a move of one: 20480 cycles for
    // the move and 20480 for the block.
    readParams(24, 1);
    ncmd(0x06);
    EXPECT_EQ(runUntilReady(), 2u * 20480);
    EXPECT_EQ(ram(0x100000, 2048), imageSector("ps2cd.iso", 24));
    // The current sector: no seek step at all.
    setDma3(0x100000, 512, 1);
    readParams(25, 1);
    ncmd(0x06);
    EXPECT_EQ(cdvd.SeekDone, 1);
    EXPECT_EQ(runUntilReady(), 20480u);
    EXPECT_EQ(ram(0x100000, 2048), imageSector("ps2cd.iso", 25));
}

TEST_F(CdvdRead, ReadKindsChooseModeBlockSizeAndSpeed)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    struct Case {
        uint8_t command, spindle, how;
        int32_t mode, blockSize, speed;
    };
    // The order of the rows matters. For command 0x07 with how 3, mode and block size are those of
    // the row before: 0 and 2352 after the 0x0E row, 4 and 2368 after the row with spindle 9. A
    // spindle value of 9 gives speed 24, like 0.
    const Case cases[] = {
        {0x06, 0, 0, 3, 2048, 24}, {0x06, 0, 1, 2, 2328, 24}, {0x06, 0, 2, 1, 2340, 24}, {0x06, 0, 5, 3, 2048, 24},
        {0x07, 1, 0, 0, 2352, 1},  {0x07, 2, 1, 4, 2368, 2},  {0x0E, 3, 2, 0, 2352, 4},  {0x07, 4, 3, 0, 2352, 12},
        {0x07, 9, 1, 4, 2368, 24}, {0x07, 0, 3, 4, 2368, 24}, {0x08, 0, 1, 3, 2064, 4},
    };
    for (const Case& c : cases) {
        readParams(100, 1, 7, c.spindle, c.how);
        ncmd(c.command);
        EXPECT_EQ(cdvd.ReadMode, c.mode) << int(c.command) << "/" << int(c.how);
        EXPECT_EQ(cdvd.BlockSize, c.blockSize) << int(c.command) << "/" << int(c.how);
        EXPECT_EQ(cdvd.Speed, c.speed) << int(c.command) << "/" << int(c.spindle);
        EXPECT_EQ(cdvd.RetryCnt, 7);
        EXPECT_EQ(cdvd.SpindleCtrl, c.spindle);
        EXPECT_EQ(cdvd.Reading, 1);
        // A break ends the read without waiting for its seek and block, and leaves the drive ready
        // for the next row. It has to come after the checks, because it sets Reading to 0.
        setReg(0x07, 1);
        runUntilReady();
    }
}

TEST_F(CdvdRead, DvdBlocksCarryTheirSectorHeader)
{
    ASSERT_EQ(openImage("ps2dvd.iso"), 0);
    std::memset(iopRam + 0x80000, 0xAA, 2 * 2064);
    // A 2064-byte block is 516 words: 12 bytes of header, 2048 of data and 4 more at the end.
    setDma3(0x80000, 516, 2);
    readParams(16, 2);
    ncmd(0x08);
    EXPECT_EQ(cdvd.ReadTime, 11610u);
    ASSERT_NE(runUntilReady(), 0u);
    for (uint32_t i = 0; i < 2; ++i) {
        const std::string block = ram(0x80000 + 2064 * i, 2064);
        EXPECT_EQ(block.substr(0, 12), std::string("\x20\x03\x00", 3) + char(0x10 + i) + std::string(8, '\0'));
        EXPECT_EQ(block.substr(12, 2048), imageSector("ps2dvd.iso", 16 + i));
        EXPECT_EQ(block.substr(2060), std::string(4, '\0'));
    }
}

TEST_F(CdvdRead, DvdHeadersNumberTheSecondLayerByItsKind)
{
    ASSERT_EQ(openImage("ps2dvd.iso"), 0);
    FakeSource::install();
    struct Case {
        int32_t dualType;
        uint32_t layer1Start, lsn;
        std::string header;
    };
    // A sector on the first layer counts from 0x30000: 99999 gives 0x4869F. With kind 1 the second
    // layer, marked 0x21, starts at 0x30000 again, so 100005 gives 0x30005. With kind 2 the number
    // comes from the layer start alone: 100000 + 0x30000 is 0x486A0, and its negative in 24 bits
    // is 0xFB7960, for 100000 and 200000 alike.
    const Case cases[] = {
        {0, 0, 0, std::string("\x20\x03\x00\x00", 4)},
        {1, 100000, 99999, std::string("\x20\x04\x86\x9F", 4)},
        {1, 100000, 100000, std::string("\x21\x03\x00\x00", 4)},
        {1, 100000, 100005, std::string("\x21\x03\x00\x05", 4)},
        {2, 100000, 100000, std::string("\x21\xFB\x79\x60", 4)},
        {2, 100000, 200000, std::string("\x21\xFB\x79\x60", 4)},
    };
    for (const Case& c : cases) {
        FakeSource::dualType = c.dualType;
        FakeSource::layer1Start = c.layer1Start;
        // cdvdReadSector is called directly, without a command or an event, so the block size and
        // sector that a read command would have set are given by hand.
        cdvd.BlockSize = 2064;
        cdvd.Sector = c.lsn;
        cdrom.TransferPos = 0;
        setDma3(0x1000, 516, 1);
        ASSERT_EQ(cdvdReadSector(), 0);
        EXPECT_EQ(ram(0x1000, 4), c.header) << c.dualType << " " << c.lsn;
    }
}

TEST_F(CdvdRead, DualLayerImageReadsItsSecondLayer)
{
    const int32_t savedLayer1 = isoLayer1Start;
    isoLayer1Start = -1;
    const std::string expected = imageSector("big.iso", 2097152);
    ASSERT_EQ(openImage("big.iso"), 0);
    setDma3(0x1000, 516, 1);
    readParams(2097152, 1);
    ncmd(0x08);
    EXPECT_NE(runUntilReady(), 0u);
    isoLayer1Start = savedLayer1;
    // The second layer starts at block 2,000,000: sector 97,152 of layer 1.
    EXPECT_EQ(ram(0x1000, 4), std::string("\x21\x04\x7B\x80", 4));
    EXPECT_EQ(ram(0x1000 + 12, 2048), expected);
    EXPECT_EQ(ram(0x1000 + 12, 12), "MARK02097152");
}

TEST_F(CdvdRead, DmaRequestSmallerThanABlockCompletesAndWaits)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    std::memset(iopRam + 0x2000, 0xAA, 2048);
    setDma3(0x2000, 256, 1);
    readParams(30, 1);
    ncmd(0x06);
    runIop(12288000 + 2 * 20480);
    EXPECT_EQ(ram(0x2000, 16), std::string(16, '\xAA'));
    EXPECT_EQ(iopHwWord(kCdvdDmaChcr) & 0x01000000, 0u) << "the short request was not completed";
    EXPECT_EQ(iopHwWord(0x10F4) & 0x08000000, 0x08000000u);
    // The DMA request is over but the read is not: the drive stays busy and its read event is set
    // again for one block time later, which lets a later request pick the block up.
    EXPECT_EQ(cdvd.NReady, kCdvdBusy);
    EXPECT_NE(iopCpuState.pendingEvents & (1u << kIopEventCdvdRead), 0u);
    EXPECT_EQ(iopCpuState.eventDelta[kIopEventCdvdRead], 20480);

    // Once the driver asks for a whole block it is delivered.
    setDma3(0x2000, 512, 1);
    EXPECT_EQ(runUntilReady(), 20480u);
    EXPECT_EQ(ram(0x2000, 2048), imageSector("ps2cd.iso", 30));
    EXPECT_EQ(iopHwWord(kCdvdDmaBcr), 0x00000200u);
    EXPECT_EQ(iopHwWord(kCdvdDmaMadr), 0x2800u);
}

TEST_F(CdvdRead, UnreadableSectorGoesOutAsZerosWithTheErrorUp)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    // Every track read fails; or the track reads succeed and every fetch fails, leaving
    // whatever the buffer was filled with.
    struct Case {
        int32_t track, buffer;
        bool trackLine;
    };
    for (const Case& c : {Case{-1, -1, true}, Case{0, -1, false}}) {
        clearLog();
        FakeSource::install();
        FakeSource::trackResult = c.track;
        FakeSource::bufferResult = c.buffer;
        std::memset(iopRam + 0x3000, 0xAA, 2 * 2048);
        setDma3(0x3000, 512, 2);
        // A retry count of 2 allows the first try and two more, so the two sectors log 3 * 2 = 6
        // errors, and each sector is given up with one Bad Transfer line.
        readParams(40, 2, 2);
        ncmd(0x06);
        ASSERT_NE(runUntilReady(), 0u) << "the read never ended";
        // RAM held 0xAA, and a failed fetch leaves the 0x10 pattern in its buffer, so zeros show
        // that the drive blanked the block itself.
        EXPECT_EQ(ram(0x3000, 2 * 2048), std::string(2 * 2048, '\0')) << c.track;
        EXPECT_EQ(cdvd.nSectors, 0);
        EXPECT_EQ(cdvd.Sector, 42u);
        EXPECT_EQ(reg(0x06), kCdvdErrorRead);
        const std::string text = log();
        size_t errors = 0, bad = 0;
        for (size_t at = text.find("CDVD READ ERROR, sector="); at != std::string::npos;
             at = text.find("CDVD READ ERROR, sector=", at + 1))
            ++errors;
        for (size_t at = text.find("Bad Transfer!"); at != std::string::npos; at = text.find("Bad Transfer!", at + 1))
            ++bad;
        EXPECT_EQ(errors, 6u) << "three tries for each sector";
        EXPECT_EQ(bad, 2u);
        EXPECT_EQ(text.find("Error reading track.") != std::string::npos, c.trackLine);
        // The error stays up until the next N-command.
        scmd(0x20);
        EXPECT_EQ(reg(0x06), kCdvdErrorRead);
        ncmd(0x00);
        EXPECT_EQ(reg(0x06), 0);
    }
}

TEST_F(CdvdRead, SourceThatIsNotReadyIsAskedAgainEveryBlockTime)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    FakeSource::install();
    // 500 is more than the retry count of 256 that a read with these default parameters gets, so
    // the read ends without an error only if a not-ready answer uses up no retry.
    FakeSource::bufferNotReady = 500;
    setDma3(0x3000, 512, 1);
    readParams(40, 1);
    ncmd(0x06);
    EXPECT_EQ(runUntilReady(), 12288000u + 501 * 20480u);
    EXPECT_EQ(FakeSource::bufferCalls, 501);
    EXPECT_EQ(uint8_t(iopRam[0x3000]), 0x10);
    EXPECT_EQ(reg(0x06), 0);
}

TEST_F(CdvdRead, AudioBlocksEndInZerosPastTheSectorBuffer)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    FakeSource::install();
    std::memset(iopRam + 0x4000, 0xAA, 2 * 2368 + 16);
    // 592 words make the 2368-byte block. The sector data ends at 2352, and the 16 bytes after it
    // have to be zeros, not leftovers.
    setDma3(0x4000, 592, 2);
    readParams(50, 2, 0, 4, 1);
    ncmd(0x07);
    EXPECT_EQ(cdvd.BlockSize, 2368);
    ASSERT_NE(runUntilReady(), 0u);
    for (uint32_t i = 0; i < 2; ++i) {
        const std::string block = ram(0x4000 + 2368 * i, 2368);
        for (int b = 0; b < kCdromTransferSize; b += 97)
            EXPECT_EQ(uint8_t(block[size_t(b)]), uint8_t(0x10 + b)) << b;
        EXPECT_EQ(block.substr(2352), std::string(16, '\0'));
    }
    EXPECT_EQ(ram(0x4000 + 2 * 2368, 16), std::string(16, '\xAA'));
}

TEST_F(CdvdRead, DeliveriesFoldIntoIopRam)
{
    ASSERT_EQ(openImage("ps2dvd.iso"), 0);
    uint8_t after[64];
    std::memcpy(after, iopRam + kIopRamSize, sizeof after);
    std::memset(iopRam, 0xAA, 0x1000);
    // A block that starts 1 KB before the end of RAM, given through a mirror address.
    setDma3(0x00BFFC00, 516, 1);
    // The DMA address 0x00BFFC00 folds to 0x1FFC00 in the 2 MB of RAM, which leaves 1024 of the
    // block's 2064 bytes before the end.
    readParams(16, 1);
    ncmd(0x08);
    ASSERT_NE(runUntilReady(), 0u);
    EXPECT_EQ(ram(0x1FFC00, 4), std::string("\x20\x03\x00\x10", 4));
    // The first 1024 bytes hold the header and 1012 bytes of data. The other 1036 bytes of data go
    // on from address 0, the 4 closing bytes take 1036 to 1039, and 1040 has to stay untouched.
    EXPECT_EQ(ram(0x1FFC00 + 12, 1024 - 12) + ram(0, 1024 + 12), imageSector("ps2dvd.iso", 16));
    EXPECT_EQ(ram(1024 + 12, 4), std::string(4, '\0'));
    EXPECT_EQ(uint8_t(iopRam[1024 + 16]), 0xAA);
    EXPECT_EQ(std::memcmp(after, iopRam + kIopRamSize, sizeof after), 0) << "a write went past IOP RAM";
    EXPECT_EQ(iopHwWord(kCdvdDmaMadr), 0x00BFFC00u + 2064);

    // The table of contents too.
    std::memset(iopRam, 0xAA, 0x1000);
    // The table starts 256 bytes before the end of RAM, so its byte 256 lands at address 0.
    setDma3(0x1FFF00, 512, 4);
    ncmd(0x09);
    EXPECT_EQ(std::memcmp(after, iopRam + kIopRamSize, sizeof after), 0) << "the table went past IOP RAM";
    EXPECT_EQ(uint8_t(iopRam[0x1FFF00]), 0x04) << "no table at the DMA 3 address";
    EXPECT_EQ(ram(0, 16), std::string(16, '\0')) << "the table did not fold";
    EXPECT_EQ(cdvd.IntrReason, 2);
    EXPECT_EQ(iopHwWord(kCdvdDmaChcr) & 0x01000000, 0u);
}

TEST_F(CdvdRead, SeekStandbyAndStopEndInTheActionEvent)
{
    ASSERT_EQ(openImage("ps2dvd.iso"), 0);
    // With the disc already turning, the seeks below cost what their distance asks and not the
    // spin-up.
    cdvd.Spinning = 1;
    cdvd.Sector = 1000;
    params({0xE8, 0x03, 0x00, 0x00});
    ncmd(0x05); // seek to the current sector: at once, through the block time
    EXPECT_EQ(iopCpuState.eventDelta[kIopEventCdvdAction], 11610);
    EXPECT_EQ(runUntilReady(), 11610u);
    EXPECT_EQ(cdvd.NReady, kCdvdReadyAfterSeek);
    EXPECT_EQ(cdvd.Status, kCdvdStatusSeekDone);
    EXPECT_EQ(cdvd.IntrReason, 2);
    EXPECT_EQ(ireg() & 4, 4u);

    // 0x10000 is 64536 sectors from 1000, beyond the 14763 of a short DVD seek, so the full
    // 3686400 cycles apply. The standby from there back to 0 is longer still.
    params({0x00, 0x00, 0x01, 0x00});
    ncmd(0x05);
    EXPECT_EQ(runUntilReady(), 3686400u);
    EXPECT_EQ(cdvd.Sector, 0x10000u);

    ncmd(0x02); // standby: back to sector 0
    EXPECT_EQ(runUntilReady(), 3686400u);
    EXPECT_EQ(cdvd.Sector, 0u);

    // The stop takes its fixed time; the drive does not report busy meanwhile.
    iopHwSetWord(kIopIreg, 0);
    ncmd(0x03);
    runIop(6144000 - 1);
    EXPECT_EQ(cdvd.Action, kCdvdActionStop);
    EXPECT_EQ(ireg() & 4, 0u);
    runIop(1);
    EXPECT_EQ(ireg() & 4, 4u);
    EXPECT_EQ(cdvd.Spinning, 0);
    EXPECT_EQ(cdvd.NReady, kCdvdReadyAfterSeek);
    EXPECT_EQ(cdvd.Status, 0);
    EXPECT_EQ(cdvd.Action, kCdvdActionNone);
}

TEST_F(CdvdRead, OtherNCommandsCompleteAtOnce)
{
    for (uint8_t c : {0x00, 0x01, 0x04, 0x0F, 0x0B, 0x20}) {
        iopHwSetWord(kIopIreg, 0);
        cdvd.IntrReason = 0;
        ncmd(c, {3});
        EXPECT_EQ(cdvd.IntrReason, 2) << int(c);
        EXPECT_EQ(ireg() & 4, 4u) << int(c);
        EXPECT_EQ(cdvd.ParamC, 0);
    }
    EXPECT_NE(log().find("NCMD Unknown 20"), std::string::npos);
    EXPECT_NE(log().find("sceCdChgSpdlCtrl(3)"), std::string::npos);
    EXPECT_STREQ(cdvdNCommandNames[0x06], "CdRead");
    // Inside the table a code without a name gives an empty string. The entry after the last code,
    // 0x10 here and 0xA0 for the S-commands, is null, so whoever prints a name has to expect both.
    EXPECT_STREQ(cdvdNCommandNames[0x0A], "");
    EXPECT_EQ(cdvdNCommandNames[0x10], nullptr);
    EXPECT_STREQ(cdvdSCommandNames[0x40], "sceCdOpenConfig");
    EXPECT_STREQ(cdvdSCommandNames[0x9F], "");
    EXPECT_EQ(cdvdSCommandNames[0xA0], nullptr);
}

} // namespace
