// The S-commands and the NVM and MEC files behind them: file names and defaults, the two
// field layouts, the NVM words, the configuration areas, the region parameters, the
// subcommands and the fixed answers, and files that cannot be created.
#include "cdvd_machine.h"

#include <filesystem>

#include "foundation/paths.h"
#include "iop/cdvd_nvm.h"

namespace {

// Sends S-commands through the drive's registers and checks both the answer bytes and the files
// left in the temporary BIOS folder. A patterned NVM lets an answer tell which file offset it came
// from. biosVersion selects the field offsets, so a test sets it before the commands that depend
// on it. Several answers begin with a status byte, which with() puts before the expected data;
// configuration blocks and the MEC version have none.
class CdvdNvm : public CdvdMachine {
protected:
    std::string nvmFile() const { return bios.path("kovra-boot.NVM"); }
    std::string mecFile() const { return bios.path("kovra-boot.MEC"); }
    std::string nvm() const { return readBytes(nvmFile()); }
    // An NVM whose byte i is i mod 251.
    void patternNvm() const { bios.write("kovra-boot.NVM", patternBytes(kNvmSize, 0)); }
    // Same formula as patternNvm(), starting at a file offset. As 251 shares no factor with 256,
    // offsets 0x100 apart still give different bytes: 0x1C0 starts with 197 and 0x2C0 with 202.
    static std::vector<uint8_t> pattern(uint32_t at, uint32_t n)
    {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i)
            v[i] = uint8_t((at + i) % 251);
        return v;
    }
    static std::vector<uint8_t> with(uint8_t first, std::vector<uint8_t> rest)
    {
        rest.insert(rest.begin(), first);
        return rest;
    }
};

TEST_F(CdvdNvm, FilesAppearBesideTheBiosWithTheirDefaults)
{
    EXPECT_FALSE(std::filesystem::exists(nvmFile()));
    EXPECT_EQ(scmd(0x0A, {0x00, 0x10}), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(nvm(), std::string(kNvmSize, '\0'));
    EXPECT_NE(log().find("NVM File Not Found , Creating Blank File"), std::string::npos);

    EXPECT_EQ(scmd(0x03, {0x00}), (std::vector<uint8_t>{0x03, 0x06, 0x02, 0x00}));
    // The length is given because the text ends in a zero byte, which a plain literal would lose.
    EXPECT_EQ(readBytes(mecFile()), std::string("\x03\x06\x02\x00", 4));
    EXPECT_NE(log().find("MEC File Not Found , Creating Blank File"), std::string::npos);
    EXPECT_TRUE(cdvdBoxes().empty());
}

// Only a dot after the last separator marks an extension: my.bios.bin loses just .bin, and the dot
// of bios.d stays while .NVM is added to image.
TEST_F(CdvdNvm, FileNamesReplaceTheExtensionOfTheFileNameOnly)
{
    struct Case {
        const char* dir;
        const char* bios;
        std::string expected;
    };
    const std::string s(1, kPathSeparator);
    // An absolute BIOS path of the longest name the settings hold, without a '.'.
    const std::string longBios = s + std::string(253, 'x');
    const Case cases[] = {
        {"bios", "mybios.bin", "bios" + s + "mybios.NVM"},
        {"bios", "my.bios.bin", "bios" + s + "my.bios.NVM"},
        {"bios", "scph10000", "bios" + s + "scph10000.NVM"},
        {"bios.d", "image", "bios.d" + s + "image.NVM"},
        {"bios", longBios.c_str(), longBios + ".NVM"},
    };
    for (const Case& c : cases) {
        // An absolute name takes the folder's place; in the last case 254 characters become 258,
        // so the result must not be cut to the settings' length.
        BiosFolder::select(c.dir, c.bios);
        EXPECT_EQ(cdvdCompanionFileName("NVM"), c.expected);
    }
}

// The word number comes high byte first and is doubled to a file offset; the file holds the low
// byte first. Writing AB CD to word 0x1FF thus puts CD at 0x3FE and AB at 0x3FF. Word 0x200 would
// start at 0x400, past the end, and gets the lone byte 0xFF.
TEST_F(CdvdNvm, NvmWordsGoOutHighByteFirst)
{
    patternNvm();
    // Word 0x1FF is file bytes 0x3FE and 0x3FF.
    EXPECT_EQ(scmd(0x0A, {0x01, 0xFF}), (std::vector<uint8_t>{0, 0x3FF % 251, 0x3FE % 251}));
    EXPECT_EQ(scmd(0x0A, {0x02, 0x00}), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(scmd(0x0B, {0x01, 0xFF, 0xAB, 0xCD}), (std::vector<uint8_t>{0}));
    EXPECT_EQ(scmd(0x0B, {0x02, 0x00, 0x11, 0x22}), (std::vector<uint8_t>{0xFF}));
    const std::string file = nvm();
    ASSERT_EQ(file.size(), size_t(kNvmSize));
    EXPECT_EQ(uint8_t(file[0x3FE]), 0xCD);
    EXPECT_EQ(uint8_t(file[0x3FF]), 0xAB);
    EXPECT_EQ(scmd(0x0A, {0x01, 0xFF}), (std::vector<uint8_t>{0, 0xAB, 0xCD}));
}

TEST_F(CdvdNvm, FieldsLieWhereTheBiosVersionPutsThem)
{
    patternNvm();
    struct Case {
        int version;
        uint32_t iLink, consoleId, model, area0;
    };
    // Version -1 gets the same offsets as 0x146, though as a signed number it is below 0x13C.
    const Case cases[] = {{0x13C, 0x1C0, 0x1C8, 0x1A0, 0x280}, {0x146, 0x1E0, 0x1C8, 0x1B0, 0x270},
                          {-1, 0x1E0, 0x1C8, 0x1B0, 0x270}};
    for (const Case& c : cases) {
        biosVersion = c.version;
        EXPECT_EQ(scmd(0x12), with(0, pattern(c.iLink, 8))) << c.version;
        EXPECT_EQ(scmd(0x03, {0x45}), with(0, pattern(c.consoleId, 8))) << c.version;
        // The parameter is added to the model field's start: 8 reads from 0x1A8 with version 0x13C
        // and from 0x1B8 with 0x146.
        EXPECT_EQ(scmd(0x17, {8}), with(0, pattern(c.model + 8, 8))) << c.version;
        EXPECT_EQ(scmd(0x37), with(0, pattern(0x198, 8))) << c.version;
        // The parameters are mode (0 reads, 1 writes), area and block count; 0x41 then fetches the
        // first block, without a status byte.
        scmd(0x40, {0, 0, 1});
        EXPECT_EQ(scmd(0x41), pattern(c.area0, 16)) << c.version;
    }
}

// The 0xEE bytes are fillers that must not reach the fields: 0x13 has one before its data and 0x3E
// has two. In 0x18 the leading 4 is an offset, so the text starts at 0x1A0 + 4 = 0x1A4.
TEST_F(CdvdNvm, IdentityWritesLandInTheirFields)
{
    biosVersion = 0x13C;
    EXPECT_EQ(scmd(0x13, {0xEE, 1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<uint8_t>{0}));
    EXPECT_EQ(scmd(0x03, {0x44, 9, 10, 11, 12, 13, 14, 15, 16}), (std::vector<uint8_t>{0}));
    EXPECT_EQ(scmd(0x18, {4, 'S', 'C', 'P', 'H', '-', '0', '0', '1'}), (std::vector<uint8_t>{0}));
    EXPECT_EQ(scmd(0x38, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}), (std::vector<uint8_t>{0}));
    EXPECT_EQ(scmd(0x3E, {0xEE, 0xEE, 'e', 'u', 'r', 'o', 'p', 'e', 0, 0}), (std::vector<uint8_t>{0}));
    const std::string file = nvm();
    EXPECT_EQ(file.substr(0x1C0, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
    EXPECT_EQ(file.substr(0x1C8, 8), "\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10");
    EXPECT_EQ(file.substr(0x1A4, 8), "SCPH-001");
    EXPECT_EQ(file.substr(0x198, 8), "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7");
    EXPECT_EQ(file.substr(0x180, 8), std::string("europe\0\0", 8));
}

// Area 0 ends at 0x270 + 4 * 16 = 0x2B0, where area 1 begins, so the limit keeps a read from
// running into the next area, even when more blocks were announced.
TEST_F(CdvdNvm, ConfigurationAreasKeepTheirBlockLimits)
{
    patternNvm();
    biosVersion = 0x146;
    // Area 0 with 5 blocks announced: the fifth read is past the area's 4 blocks.
    scmd(0x40, {0, 0, 5});
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(scmd(0x41), pattern(0x270 + 16 * i, 16)) << i;
    EXPECT_EQ(scmd(0x41), std::vector<uint8_t>(16, 0));

    // Area 1 with 3 blocks: two blocks, then zeros with the index kept at the limit.
    scmd(0x40, {0, 1, 3});
    EXPECT_EQ(scmd(0x41), pattern(0x2B0, 16));
    EXPECT_EQ(scmd(0x41), pattern(0x2C0, 16));
    EXPECT_EQ(scmd(0x41), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(scmd(0x41), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(cdvd.ConfigBlockIndex, 2);

    // Area 0 with 2 blocks: the third read answers 1 and leaves the result as it was.
    scmd(0x40, {0, 0, 2});
    scmd(0x41);
    const std::vector<uint8_t> second = scmd(0x41);
    // Called directly because the answer to 0x41 carries no status, so a refused read looks like a
    // repeat of the last block.
    EXPECT_EQ(cdvdReadConfig(cdvd.Result), 1);
    EXPECT_EQ(std::vector<uint8_t>(cdvd.Result, cdvd.Result + 16), second);

    // Reading while open for writing, and writing while open for reading.
    scmd(0x40, {1, 2, 7});
    EXPECT_EQ(scmd(0x41), with(0x80, std::vector<uint8_t>(15, 0)));
    scmd(0x40, {0, 2, 7});
    EXPECT_EQ(scmd(0x42, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                          0x5A, 0x5A}),
              (std::vector<uint8_t>{1}));

    scmd(0x43);
    EXPECT_EQ(cdvd.ConfigMode + cdvd.ConfigArea + cdvd.ConfigBlockCount + cdvd.ConfigBlockIndex, 0);
    EXPECT_EQ(nvm(), std::string(reinterpret_cast<const char*>(patternBytes(kNvmSize, 0).data()), kNvmSize));
}

TEST_F(CdvdNvm, ConfigurationWritesOfAnAreaWithoutLimitStayInsideTheNvm)
{
    biosVersion = 0x146;
    // Area 5 uses area 1's place and has no limit of its own.
    scmd(0x40, {1, 5, 10});
    for (int i = 0; i < 10; ++i) {
        // Byte 0 is zero and the others hold i + 1, so the last byte of a block, checked below,
        // tells which write put it there.
        setReg(0x17, 0);
        for (int j = 1; j < 16; ++j)
            setReg(0x17, uint8_t(i + 1));
        setReg(0x16, 0x42);
        EXPECT_EQ(reg(0x18), 0) << i;
    }
    std::string file = nvm();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(file[0x2B0 + 16 * i + 15], char(i + 1)) << i;

    // Area 9 with 255 blocks runs past the NVM's end: those writes answer 1 and the file
    // keeps its size.
    scmd(0x40, {1, 9, 255});
    int failures = 0;
    for (int i = 0; i < 255; ++i) {
        for (int j = 0; j < 16; ++j)
            setReg(0x17, 0xEE);
        setReg(0x16, 0x42);
        failures += reg(0x18);
    }
    // From 0x2B0 to the end at 0x400 are 336 bytes, room for 21 blocks, so 255 - 21 = 234 writes
    // fail, and every failure adds its answer of 1 to the sum.
    EXPECT_EQ(failures, 255 - (kNvmSize - 0x2B0) / 16);
    EXPECT_EQ(nvm().size(), size_t(kNvmSize));
    // One access crosses the end by a single byte and the other starts before the file; both are
    // refused.
    EXPECT_EQ(cdvdReadNVM(cdvd.Result, kNvmSize - 1, 2), 1);
    EXPECT_EQ(cdvdWriteNVM(cdvd.Result, -1, 2), 1);
    EXPECT_EQ(nvm().size(), size_t(kNvmSize));
}

TEST_F(CdvdNvm, RegionParametersNameTheMecRegion)
{
    std::vector<uint8_t> nvmBytes(kNvmSize, 0);
    std::memcpy(nvmBytes.data() + 0x180, "eu\0\0\0\0\0\0", 8);
    bios.write("kovra-boot.NVM", nvmBytes);
    // The region is the first MEC byte, 3 in the file created by default, and the answer gives it
    // as a bit: 1 << 3 = 0x08, and 7 gives 0x80 below. After a zero byte come the eight NVM bytes
    // from 0x180.
    EXPECT_EQ(scmd(0x36), (std::vector<uint8_t>{0, 0x08, 0, 'e', 'u', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_NE(log().find("REGION PARAMS = Oceania eu"), std::string::npos) << log();

    // A region byte past the table has no name and no region bit.
    bios.write("kovra-boot.MEC", std::vector<uint8_t>{0xFF, 0x06, 0x02, 0x00});
    const std::vector<uint8_t> answer = scmd(0x36);
    ASSERT_EQ(answer.size(), 15u);
    EXPECT_EQ(answer[1], 0);
    EXPECT_NE(log().find("REGION PARAMS = Unknown eu"), std::string::npos) << log();
    bios.write("kovra-boot.MEC", std::vector<uint8_t>{0x07, 0x06, 0x02, 0x00});
    EXPECT_EQ(scmd(0x36)[1], 0x80);
}

TEST_F(CdvdNvm, FixedAnswersAndUnknownCommands)
{
    struct Case {
        uint8_t command;
        std::vector<uint8_t> params, answer;
    };
    const Case cases[] = {
        {0x05, {}, {0}},
        {0x15, {}, {5}},
        {0x1A, {}, {1}},
        {0x1E, {}, {0x00, 0x14, 0x00, 0x00, 0x00}},
        {0x20, {}, {0x00, 0x01, 0x00}},
        {0x22, {}, std::vector<uint8_t>(10, 0)},
        {0x03, {0xFD}, {0x00, 0x04, 0x12, 0x10, 0x01, 0x30}},
        {0x03, {0x21}, {0x80}},
        {0x01, {}, {0}},
        {0x50, {}, {0}},
    };
    for (const Case& c : cases) {
        for (uint8_t b : c.params)
            setReg(0x17, b);
        setReg(0x16, c.command);
        std::vector<uint8_t> got;
        for (int i = 0; i < cdvd.ResultC; ++i)
            got.push_back(reg(0x18));
        EXPECT_EQ(got, c.answer) << std::hex << int(c.command);
    }
    // The second byte of the medium-removal answer is left from before.
    cdvd.Result[1] = 0x66;
    EXPECT_EQ(scmd(0x32), (std::vector<uint8_t>{0x00, 0x66}));
    const std::string text = log();
    EXPECT_NE(text.find("*Unknown Mecacon Command param[0]=21"), std::string::npos) << text;
    EXPECT_NE(text.find("SCMD Unknown 50"), std::string::npos) << text;
}

TEST_F(CdvdNvm, FilesThatCannotBeCreatedAnswerOneAndTheRunGoesOn)
{
    BiosFolder::select(bios.path("missing"), "kovra-boot.bin");
    EXPECT_EQ(scmd(0x0A, {0x00, 0x10}), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(scmd(0x12), with(1, std::vector<uint8_t>(8, 0)));
    // This answer has no status byte, so only its length is checked here; the failure shows in the
    // direct call below.
    EXPECT_EQ(scmd(0x03, {0x00}).size(), 4u);
    ASSERT_EQ(cdvdBoxes().size(), 3u);
    EXPECT_EQ(cdvdBoxes()[0], "_cdvdOpenNVM: Error creating " + cdvdCompanionFileName("NVM"));
    EXPECT_EQ(cdvdBoxes()[2], "_cdvdOpenMechaVer: Error creating " + cdvdCompanionFileName("MEC"));
    EXPECT_EQ(cdvdGetMechaVer(cdvd.Result), 1);
    EXPECT_FALSE(std::filesystem::exists(bios.path("missing")));
}

TEST_F(CdvdNvm, AShortFileDeliversWhatItHasAndIsNeverReplaced)
{
    // The file has two bytes where the answer has four. The last two are whatever cdvd.Result held
    // before, so known values are planted there.
    bios.write("kovra-boot.MEC", std::vector<uint8_t>{0x05, 0x01});
    cdvd.Result[2] = 0x77;
    cdvd.Result[3] = 0x78;
    EXPECT_EQ(scmd(0x03, {0x00}), (std::vector<uint8_t>{0x05, 0x01, 0x77, 0x78}));
    EXPECT_EQ(readBytes(mecFile()), std::string("\x05\x01", 2));
}

} // namespace
