/*
 * Appends GS traffic to an archive as tagged records and plays such a stream back. A record is a
 * 4-byte type; the three path types add a 4-byte quadword count and the data, while a vsync is the
 * type alone. gsRecordState steers both sides: hooks write only in state 2, and the replay runs in
 * state 3, so replayed traffic is not recorded again.
 */
#include "system/gs_record_pending.h"

#include <vector>

#include "system/function_keys.h"
#include "system/gs_link.h"
#include "system/plugins.h"
#include "system/state_archive.h"

int32_t gsRecordState = 0;
StateArchive* gsRecordStream = nullptr;
void (*gsReplayPollKeys)() = nullptr;

namespace {

constexpr const char* kCorrupted = "Savestate data is corrupted or incomplete";

// One record held in memory for replay; data stays empty for a vsync.
struct GsRecord {
    uint32_t type;
    std::vector<uint8_t> data;
};

} // namespace

void gsRecordTransfer(uint32_t type, const void* data, uint32_t qwc)
{
    if (gsRecordState != 2 || gsRecordStream == nullptr)
        return;
    // Type, count, then payload, in the order gsReplayRecording reads them. Two quadwords make 4 +
    // 4 + 32 = 40 bytes.
    gsRecordStream->freezeBytes(&type, sizeof type);
    gsRecordStream->freezeBytes(&qwc, sizeof qwc);
    gsRecordStream->freezeBytes(const_cast<void*>(data), static_cast<int32_t>(qwc * 16));
}

void gsRecordVsync()
{
    // A recording that was just opened begins at a vsync, and no record is written here for that
    // vsync.
    if (gsRecordState == 1) {
        gsRecordBegin();
        return;
    }
    if (gsRecordState != 2 || gsRecordStream == nullptr)
        return;
    uint32_t type = kGsRecordVsync;
    gsRecordStream->freezeBytes(&type, sizeof type);
}

void gsReplayRecording(StateArchive& archive)
{
    std::vector<GsRecord> records;
    bool hasVsync = false;
    for (;;) {
        uint32_t type = 0;
        try {
            archive.freezeBytes(&type, sizeof type);
        } catch (const Exception::BadSavedState&) {
            break; // the end of the stream
        }
        GsRecord record{type, {}};
        if (type == kGsRecordVsync) {
            hasVsync = true;
        } else if (type >= kGsRecordPath1 && type <= kGsRecordPath3) {
            uint32_t qwc = 0;
            archive.freezeBytes(&qwc, sizeof qwc);
            // VU1 data memory or a DMA transfer never hands over more than this.
            if (qwc > 0x100000)
                throw Exception::BadSavedState("GS recording", kCorrupted);
            record.data.resize(size_t(qwc) * 16);
            archive.freezeBytes(record.data.data(), static_cast<int32_t>(record.data.size()));
        } else {
            throw Exception::BadSavedState("GS recording", kCorrupted);
        }
        records.push_back(std::move(record));
    }
    // Set only after the whole stream has been read, so a bad record throws before anything
    // reaches the plugin.
    gsRecordState = 3;
    if (records.empty())
        return;
    do {
        for (GsRecord& r : records) {
            uint32_t* mem = reinterpret_cast<uint32_t*>(r.data.data());
            const uint32_t qwc = static_cast<uint32_t>(r.data.size() / 16);
            switch (r.type) {
            case kGsRecordPath1:
                if (GSgifTransfer1)
                    GSgifTransfer1(mem, 0);
                break;
            case kGsRecordPath2:
                if (GSgifTransfer2)
                    GSgifTransfer2(mem, qwc);
                break;
            case kGsRecordPath3:
                if (GSgifTransfer3)
                    GSgifTransfer3(mem, qwc);
                break;
            default:
                // The field bit flips before the plugin is told, and the plugin gets its new
                // value: starting from a clear bit, the calls pass 1, 0, 1 and so on.
                gsRegCopy32(kGsCsr) ^= kGsCsrField;
                if (GSvsync)
                    GSvsync(static_cast<int32_t>((gsRegCopy32(kGsCsr) & kGsCsrField) != 0));
                if (gsReplayPollKeys)
                    gsReplayPollKeys();
                // The key poll may have moved the state to 4. This is the only place a stop is
                // noticed, so a recording without vsyncs must not loop.
                if (gsRecordState != 3)
                    return;
                break;
            }
        }
    } while (hasVsync);
}
