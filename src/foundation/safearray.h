// Owning, resizable, bounds-checked arrays. Every access by index is checked, and every
// array carries a name that its error messages show.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/alignedmem.h"
#include "foundation/blockcopy.h"
#include "foundation/exceptions.h"

inline constexpr const char* kSafeArrayOutOfMemory = "Out of memory!";

template <typename T>
class SafeArray {
public:
    static constexpr int32_t kDefaultChunkSize = sizeof(T) == 1 ? 4096 : 65536;

    SafeArray(int32_t initialSize, const char* arrayName)
        : name(arrayName), chunkSize(kDefaultChunkSize), block(nullptr), size(initialSize)
    {
        if (initialSize != 0) {
            block = initialSize > 0 ? SafeArray::reallocBlock(initialSize) : nullptr;
            if (!block)
                throw Exception::OutOfMemory(kSafeArrayOutOfMemory);
        }
    }

    explicit SafeArray(const char* arrayName)
        : name(arrayName), chunkSize(kDefaultChunkSize), block(nullptr), size(0)
    {
    }

    // Adopts a block that the caller allocated in the form this array releases.
    SafeArray(const char* arrayName, T* adopted, int32_t count)
        : name(arrayName), chunkSize(kDefaultChunkSize), block(adopted), size(count)
    {
        if (!block)
            throw Exception::OutOfMemory(kSafeArrayOutOfMemory);
    }

    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;

    // A block of count elements keeping the old contents up to the smaller size, or null.
    // Leaves block and size alone.
    virtual T* reallocBlock(int32_t count)
    {
        size_t bytes;
        if (!byteCount(count, bytes))
            return nullptr;
        return static_cast<T*>(block ? std::realloc(block, bytes) : std::malloc(bytes));
    }

    virtual ~SafeArray()
    {
        std::free(block);
        block = nullptr;
    }

    // A copy named "Unnamed".
    virtual SafeArray* duplicate() const
    {
        std::unique_ptr<SafeArray> copy(new SafeArray(size, "Unnamed"));
        copyInto(*copy);
        return copy.release();
    }

    T* elementAddress(int32_t index) const
    {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(size))
            throw Exception::IndexBoundsFault(std::string("Index out of bounds on SafeArray: ") + name + " (index=" +
                                              strFromUnsigned(static_cast<uint32_t>(index)) + ", size=" +
                                              strFromInt(size) + ")");
        return block + index;
    }

    void resize(int32_t newSize)
    {
        if (newSize == size)
            return;
        T* fresh = newSize >= 0 ? reallocBlock(newSize) : nullptr;
        if (!fresh)
            throw Exception::OutOfMemory("Out-of-memory on block re-allocation. Old size: " + strFromInt(size) +
                                         " bytes, New size: " + strFromInt(newSize) + " bytes");
        block = fresh;
        size = newSize;
    }

    // Grows to exactly needed elements when smaller; never shrinks.
    void makeRoomFor(int32_t needed)
    {
        if (size < needed)
            resize(needed);
    }

    const char* name;  // not copied: callers pass texts of static lifetime
    int32_t chunkSize; // the owner's preferred growth step; the array itself never reads it
    T* block;          // exactly size elements; replaced only through reallocBlock
    int32_t size;

protected:
    // Bytes for count elements; false when the product does not fit the address space.
    // A zero count still asks for one element, so that reallocation never frees the block.
    static bool byteCount(int32_t count, size_t& bytes)
    {
        uint64_t total = static_cast<uint64_t>(count > 0 ? count : 1) * sizeof(T);
        if (total > SIZE_MAX)
            return false;
        bytes = static_cast<size_t>(total);
        return true;
    }

    void copyInto(SafeArray& target) const
    {
        T* to = target.elementAddress(0);
        mmxCopyBlock(to, elementAddress(0), static_cast<size_t>(size) * sizeof(T));
    }
};

// A SafeArray of 16-byte elements whose block is 16-byte aligned.
template <typename T>
class AlignedSafeArray : public SafeArray<T> {
    static_assert(sizeof(T) == 16, "AlignedSafeArray holds 16-byte elements");

public:
    AlignedSafeArray(int32_t count, const char* arrayName)
        : SafeArray<T>(arrayName, allocate(count), count)
    {
    }

    explicit AlignedSafeArray(const char* arrayName) : SafeArray<T>(arrayName) {}

    T* reallocBlock(int32_t count) override
    {
        size_t bytes;
        if (!SafeArray<T>::byteCount(count, bytes))
            return nullptr;
        if (this->block)
            return static_cast<T*>(alignedRealloc(this->block, bytes, 16));
        return static_cast<T*>(alignedMalloc(bytes, 16));
    }

    ~AlignedSafeArray() override
    {
        alignedFree(this->block);
        this->block = nullptr;
    }

    AlignedSafeArray* duplicate() const override
    {
        std::unique_ptr<AlignedSafeArray> copy(new AlignedSafeArray(this->size, "Unnamed"));
        this->copyInto(*copy);
        return copy.release();
    }

private:
    static T* allocate(int32_t count)
    {
        size_t bytes;
        if (count < 0 || !SafeArray<T>::byteCount(count, bytes))
            return nullptr;
        return static_cast<T*>(alignedMalloc(bytes, 16));
    }
};
