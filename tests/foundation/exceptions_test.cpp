/*
 * Pins down the exception family: which class can be caught as which base, and what text the
 * handler then sees. Compile-time assertions fix the inheritance, and runtime tests throw each
 * sample class once per base through caughtAs and compare the message. Further cases cover
 * copying, the assertion helpers, decimal conversion and virtual dispatch through Ps2Generic. The
 * classes build their text at construction, so handlers of any base read the same finished
 * message.
 */
#include "foundation/exceptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <type_traits>

namespace {

using namespace Exception;

// The family's shape: each class under the base its handlers catch it by.
static_assert(std::is_abstract_v<BaseException> && std::has_virtual_destructor_v<BaseException>);
static_assert(std::is_abstract_v<Ps2Generic> && std::is_base_of_v<BaseException, Ps2Generic>);
// is_base_of also holds for private or ambiguous bases, which a handler cannot catch by. The
// throwing tests further down cover that part.
static_assert(std::is_base_of_v<BaseException, RuntimeError> && std::is_base_of_v<BaseException, LogicError>);
static_assert(std::is_base_of_v<RuntimeError, OutOfMemory> && std::is_base_of_v<RuntimeError, Stream>);
static_assert(std::is_base_of_v<Stream, CreateStream> && std::is_base_of_v<CreateStream, FileNotFound>);
static_assert(std::is_base_of_v<CreateStream, AccessDenied> && std::is_base_of_v<Stream, BadStream>);
static_assert(std::is_base_of_v<BadStream, BadSavedState> && std::is_base_of_v<Stream, EndOfStream>);
static_assert(std::is_base_of_v<RuntimeError, CpuStateShutdown> && std::is_base_of_v<RuntimeError, PluginFailure>);
static_assert(std::is_base_of_v<RuntimeError, FreezePluginFailure>);
// A handler for PluginFailure must not pick up a failed state save or load, although both classes
// carry a plugin name.
static_assert(!std::is_base_of_v<PluginFailure, FreezePluginFailure>);
static_assert(std::is_base_of_v<RuntimeError, ThreadCreationError>);
static_assert(std::is_base_of_v<RuntimeError, HardwareDeficiency> && std::is_base_of_v<RuntimeError, PathTooLong>);
static_assert(std::is_base_of_v<RuntimeError, StateLoadError_Recoverable>);
static_assert(std::is_base_of_v<StateLoadError_Recoverable, UnsupportedStateVersion>);
static_assert(std::is_base_of_v<LogicError, IndexBoundsFault> && std::is_base_of_v<LogicError, AssertionFailure>);
static_assert(std::is_base_of_v<LogicError, InvalidArgument> && std::is_base_of_v<LogicError, InvalidOperation>);
// Catching RuntimeError must let programming errors and emulated processor faults pass on to other
// handlers.
static_assert(!std::is_base_of_v<RuntimeError, LogicError> && !std::is_base_of_v<RuntimeError, Ps2Generic>);

// Throws through `thrower` and returns the message seen by a handler of Base.
template <typename Base>
std::string caughtAs(const std::function<void()>& thrower)
{
    // Returns marker texts instead of failing here, so the caller's comparison shows both what was
    // expected and what happened. The message is returned by value, as the exception object ends
    // with its handler.
    try {
        thrower();
    } catch (const Base& e) {
        return e.message;
    } catch (...) {
        return "<not caught as the expected base>";
    }
    return "<nothing thrown>";
}

// Folds over the base list with one immediately called lambda per base. The thrower runs afresh
// each time: five bases mean five separate throws, and typeid names the base that failed.
template <typename... Bases>
void expectSameTextThroughEveryBase(const std::function<void()>& thrower, const std::string& want)
{
    ([&] { EXPECT_EQ(caughtAs<Bases>(thrower), want) << typeid(Bases).name(); }(), ...);
}

TEST(Exceptions, StreamTextIsTheSameThroughEveryBase)
{
    try {
        // The text is the description, a line feed, a tab and the labelled name, while streamName
        // keeps the name without any of that.
        throw Exception::FileNotFound("sstates\\x.000", "Cannot open");
    } catch (const Exception::Stream& e) {
        EXPECT_EQ(e.message, "Cannot open\n\tFilename: sstates\\x.000");
        EXPECT_EQ(e.streamName, "sstates\\x.000");
    }
}

TEST(Exceptions, DerivedClassesShowTheSameTextThroughEveryBase)
{
    expectSameTextThroughEveryBase<FileNotFound, CreateStream, Stream, RuntimeError, BaseException>(
        [] { throw FileNotFound("sstates\\x.000", "Cannot open"); }, "Cannot open\n\tFilename: sstates\\x.000");
    expectSameTextThroughEveryBase<AccessDenied, CreateStream, Stream, RuntimeError, BaseException>(
        [] { throw AccessDenied("memcards\\Mcd001.ps2", "Access denied"); },
        "Access denied\n\tFilename: memcards\\Mcd001.ps2");
    expectSameTextThroughEveryBase<BadSavedState, BadStream, Stream, RuntimeError, BaseException>(
        [] { throw BadSavedState("s.000", "Bad data"); }, "Bad data\n\tFilename: s.000");
    expectSameTextThroughEveryBase<EndOfStream, Stream, RuntimeError, BaseException>(
        [] { throw EndOfStream("disc.iso", "Unexpected end"); }, "Unexpected end\n\tFilename: disc.iso");
    expectSameTextThroughEveryBase<UnsupportedStateVersion, StateLoadError_Recoverable, RuntimeError, BaseException>(
        [] { throw UnsupportedStateVersion(0x1F); }, "Unknown or unsupported savestate version: 0x1f");
    // This class composes its sentence from plugin name and action, whereas PluginFailure, next,
    // takes the complete sentence as its second argument.
    expectSameTextThroughEveryBase<FreezePluginFailure, RuntimeError, BaseException>(
        [] { throw FreezePluginFailure("GS", "saving"); }, "GS plugin returned an error while saving the state.");
    expectSameTextThroughEveryBase<PluginFailure, RuntimeError, BaseException>(
        [] { throw PluginFailure("GS", "The GS plugin failed to open/initialize."); },
        "The GS plugin failed to open/initialize.");
    expectSameTextThroughEveryBase<IndexBoundsFault, LogicError, BaseException>(
        [] { throw IndexBoundsFault("Index out of bounds"); }, "Index out of bounds");
    expectSameTextThroughEveryBase<OutOfMemory, RuntimeError, BaseException>(
        [] { throw OutOfMemory("Out of memory"); }, "Out of memory");
}

TEST(Exceptions, StreamKeepsTheBareNameAndAnEmptyNameStillEndsTheText)
{
    Stream named("logs\\emuLog.txt", "Write failed");
    EXPECT_EQ(named.streamName, "logs\\emuLog.txt");
    EXPECT_EQ(named.message, "Write failed\n\tFilename: logs\\emuLog.txt");

    // An empty name does not drop the second line: the text still ends in the label and its
    // trailing blank.
    FileNotFound unnamed("", "Cannot open");
    EXPECT_EQ(unnamed.streamName, "");
    EXPECT_EQ(unnamed.message, "Cannot open\n\tFilename: ");
}

TEST(Exceptions, CopiesKeepEveryField)
{
    try {
        throw FileNotFound("sstates\\x.000", "Cannot open");
    } catch (const FileNotFound& e) {
        FileNotFound copy(e);
        EXPECT_EQ(copy.streamName, "sstates\\x.000");
        // The copy must carry the finished text over; composing it again from the message would
        // add a second filename line.
        EXPECT_EQ(copy.message, e.message);
    }

    try {
        throw PluginFailure("SPU2", "The SPU2 plugin failed to open/initialize.");
    } catch (const PluginFailure& e) {
        PluginFailure copy(e);
        EXPECT_EQ(copy.pluginName, "SPU2");
        EXPECT_EQ(copy.message, "The SPU2 plugin failed to open/initialize.");
    }

    FreezePluginFailure original("CDVD", "loading");
    FreezePluginFailure copy(original);
    EXPECT_EQ(copy.pluginName, "CDVD");
    EXPECT_EQ(copy.freezeAction, "loading");
    EXPECT_EQ(copy.message, "CDVD plugin returned an error while loading the state.");
    // The throw copies the object into the exception storage.
    try {
        // Throwing a named object copies it, so this adds one more copy to the one made above, and
        // all three fields must survive both.
        throw copy;
    } catch (const FreezePluginFailure& e) {
        EXPECT_EQ(e.pluginName, "CDVD");
        EXPECT_EQ(e.freezeAction, "loading");
        EXPECT_EQ(e.message, original.message);
    }
}

TEST(Exceptions, UnsupportedStateVersionPrintsLowerCaseHexWithoutPadding)
{
    EXPECT_EQ(UnsupportedStateVersion(0x1F).message, "Unknown or unsupported savestate version: 0x1f");
    EXPECT_EQ(UnsupportedStateVersion(0).message, "Unknown or unsupported savestate version: 0x0");
    // With the top bit set, the version must still print as an unsigned number.
    EXPECT_EQ(UnsupportedStateVersion(0xDEADBEEF).message, "Unknown or unsupported savestate version: 0xdeadbeef");
}

TEST(Exceptions, AssertOrThrowAndNoDefault)
{
    EXPECT_NO_THROW(assertOrThrow(true, "never"));
    EXPECT_EQ(caughtAs<LogicError>([] { assertOrThrow(false, "Bad frame count"); }), "Bad frame count");
    EXPECT_THROW(assertOrThrow(false, "x"), AssertionFailure);

    // The literal fixes the wording itself; the comparison after it ties kNoDefaultMessage to the
    // same text.
    EXPECT_EQ(caughtAs<LogicError>([] { throwNoDefault(); }),
              "Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)");
    EXPECT_EQ(caughtAs<BaseException>([] { throwNoDefault(); }), kNoDefaultMessage);
}

TEST(Exceptions, DecimalHelpers)
{
    EXPECT_EQ(strFromUnsigned(0), "0");
    EXPECT_EQ(strFromUnsigned(1234567), "1234567");
    EXPECT_EQ(strFromUnsigned(UINT32_MAX), "4294967295");
    EXPECT_EQ(strFromInt(0), "0");
    EXPECT_EQ(strFromInt(-1), "-1");
    EXPECT_EQ(strFromInt(INT32_MAX), "2147483647");
    // The magnitude 2147483648 does not fit in int32_t, so a conversion that simply negates the
    // value would overflow here.
    EXPECT_EQ(strFromInt(INT32_MIN), "-2147483648");
}

// A processor fault reports its saved pc and delay-slot state through the generic root.
class FakeFault : public Ps2Generic {
public:
    // Ps2Generic is abstract; the two overrides below are what make this class possible to create
    // and throw.
    FakeFault() : Ps2Generic("Fake fault") {}
    uint32_t savedPc() const override { return 0xBFC00100; }
    bool inDelaySlot() const override { return true; }
};

TEST(Exceptions, Ps2GenericDispatchesToTheProcessorFault)
{
    try {
        throw FakeFault();
    } catch (const Ps2Generic& e) {
        EXPECT_EQ(e.savedPc(), 0xBFC00100u);
        EXPECT_TRUE(e.inDelaySlot());
        EXPECT_EQ(e.message, "Fake fault");
    }
    EXPECT_EQ(caughtAs<BaseException>([] { throw FakeFault(); }), "Fake fault");
}

} // namespace
