// The program's exception family. Every error the emulator reports to its own code
// travels as one of these; handlers catch by reference to a base and print `message`.
#pragma once

#include <cstdint>
#include <string>

namespace Exception {

// The family does not derive from std::exception, so a handler for that type misses it; catch
// BaseException to get them all.
class BaseException {
public:
    explicit BaseException(std::string msg) : message(std::move(msg)) {}
    BaseException(const BaseException&) = default;
    BaseException& operator=(const BaseException&) = default;
    // Pure, so that only derived classes can be instantiated.
    virtual ~BaseException() = 0;

    std::string message;
};

class RuntimeError : public BaseException {
public:
    explicit RuntimeError(std::string msg) : BaseException(std::move(msg)) {}
};

class LogicError : public BaseException {
public:
    explicit LogicError(std::string msg) : BaseException(std::move(msg)) {}
};

// Thrown by the program's own code; it is unrelated to std::bad_alloc, which needs its own
// handler.
class OutOfMemory : public RuntimeError {
public:
    explicit OutOfMemory(std::string msg) : RuntimeError(std::move(msg)) {}
};

// Stream errors append the file name to the message and keep the bare name.
class Stream : public RuntimeError {
public:
    // The base is constructed before streamName, so the message is built from name while it is
    // still intact; only then is name moved.
    Stream(std::string name, const std::string& msg)
        : RuntimeError(msg + "\n\tFilename: " + name), streamName(std::move(name)) {}

    std::string streamName;
};

// A handler for this type also receives FileNotFound and AccessDenied.
class CreateStream : public Stream {
public:
    using Stream::Stream;
};

class FileNotFound : public CreateStream {
public:
    using CreateStream::CreateStream;
};

class AccessDenied : public CreateStream {
public:
    using CreateStream::CreateStream;
};

class BadStream : public Stream {
public:
    using Stream::Stream;
};

// Belongs to the stream branch, so a handler for StateLoadError_Recoverable does not catch it.
class BadSavedState : public BadStream {
public:
    using BadStream::BadStream;
};

// A sibling of BadStream: catching BadStream does not cover the end of a stream.
class EndOfStream : public Stream {
public:
    using Stream::Stream;
};

class CpuStateShutdown : public RuntimeError {
public:
    explicit CpuStateShutdown(std::string msg) : RuntimeError(std::move(msg)) {}
};

class PluginFailure : public RuntimeError {
public:
    // The plugin's name is kept beside the message and is not added to it.
    PluginFailure(std::string plugin, std::string msg)
        : RuntimeError(std::move(msg)), pluginName(std::move(plugin)) {}

    std::string pluginName;
};

class FreezePluginFailure : public RuntimeError {
public:
    // action must read well after "while": "saving" gives "... returned an error while saving the
    // state." The base copies both texts into the message before the members take them over.
    FreezePluginFailure(std::string plugin, std::string action)
        : RuntimeError(plugin + " plugin returned an error while " + action + " the state."),
          pluginName(std::move(plugin)), freezeAction(std::move(action)) {}

    std::string pluginName;
    std::string freezeAction;
};

class ThreadCreationError : public RuntimeError {
public:
    explicit ThreadCreationError(std::string msg) : RuntimeError(std::move(msg)) {}
};

class HardwareDeficiency : public RuntimeError {
public:
    explicit HardwareDeficiency(std::string msg) : RuntimeError(std::move(msg)) {}
};

class PathTooLong : public RuntimeError {
public:
    explicit PathTooLong(std::string msg) : RuntimeError(std::move(msg)) {}
};

class StateLoadError_Recoverable : public RuntimeError {
public:
    explicit StateLoadError_Recoverable(std::string msg) : RuntimeError(std::move(msg)) {}
};

// Can be caught as StateLoadError_Recoverable when the number does not matter; the message shows
// it in hexadecimal, so 26 appears as 0x1a.
class UnsupportedStateVersion : public StateLoadError_Recoverable {
public:
    explicit UnsupportedStateVersion(uint32_t version);

    uint32_t stateVersion;
};

class IndexBoundsFault : public LogicError {
public:
    explicit IndexBoundsFault(std::string msg) : LogicError(std::move(msg)) {}
};

class AssertionFailure : public LogicError {
public:
    explicit AssertionFailure(std::string msg) : LogicError(std::move(msg)) {}
};

class InvalidArgument : public LogicError {
public:
    explicit InvalidArgument(std::string msg) : LogicError(std::move(msg)) {}
};

class InvalidOperation : public LogicError {
public:
    explicit InvalidOperation(std::string msg) : LogicError(std::move(msg)) {}
};

// Root of the emulated processors' faults; the EE classes implement the two queries.
class Ps2Generic : public BaseException {
public:
    // Derives from BaseException directly, so handlers for RuntimeError or LogicError let
    // processor faults pass.
    explicit Ps2Generic(std::string msg) : BaseException(std::move(msg)) {}
    ~Ps2Generic() override = 0;
    virtual uint32_t savedPc() const = 0;
    virtual bool inDelaySlot() const = 0;
};

} // namespace Exception

// Message of the impossible default case of a switch over a closed set of values.
inline constexpr const char* kNoDefaultMessage =
    "Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)";

// The attribute lets a switch default end in this call without a return value after it.
[[noreturn]] void throwNoDefault();

// text is turned into a std::string only when flag is false, and must not be null then.
void assertOrThrow(bool flag, const char* text);

std::string strFromUnsigned(uint32_t value);
std::string strFromInt(int32_t value);
