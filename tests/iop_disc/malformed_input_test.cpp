// The ISO 9660 file driver on images whose volume descriptors are damaged or missing.
#include "disc_images.h"
#include "iop/iso9660.h"

namespace {

class MalformedDisc : public DiscTest {
protected:
    void SetUp() override
    {
        DiscTest::SetUp();
        isoFsDrvInit();
    }
};

} // namespace

// A disc without a readable primary descriptor has no files, even right after a disc that
// had them: the root directory is not taken from the disc before.
TEST_F(MalformedDisc, WithoutAVolumeDescriptorNoFileIsFound)
{
    const std::string original = readBytes(imagePath("ps2cd.iso"));
    ASSERT_GT(original.size(), 17u * 2048);
    struct Case {
        const char* what;
        std::string iso;
    };
    std::vector<Case> cases = {
        {"standard identifier destroyed", original},
        {"set terminator in its place", original},
        {"image ends before block 16", original.substr(0, 16 * 2048)},
    };
    cases[0].iso[16 * 2048 + 1] = 'X';
    cases[1].iso[16 * 2048] = char(0xFF);

    ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(openImage("ps2cd.iso"), 0);
        IsoFsEntry entry{};
        ASSERT_EQ(isoFsFindFile("SYSTEM.CNF;1", &entry), 1);
        discSourceClose();

        writeBytes(scratch.file("damaged.iso"), c.iso);
        ASSERT_EQ(discSourceOpen(scratch.file("damaged.iso").c_str()), 0);
        EXPECT_NE(isoFsFindFile("SYSTEM.CNF;1", &entry), 1);
        const int32_t fd = isoFsDrvOpen("SYSTEM.CNF;1", 1);
        EXPECT_LT(fd, 0);
        isoFsDrvClose(fd);
        discSourceClose();
    }
}
