// Every replaceable form of the global operator new and delete, passed to two
// functions that the including file defines, so that a test or benchmark can
// count the heap blocks of its executable. Include it in one file of an
// executable only: the replacements are definitions.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace replaced_new {

// Defined by the including file. Returns a block of at least `size` bytes,
// aligned to `alignment` (0 for the default), or nullptr: the throwing forms
// then throw std::bad_alloc.
void* allocate(std::size_t size, std::size_t alignment);

// Defined by the including file: frees what allocate returned (or nullptr).
// Out of line, so that GCC does not take malloc and free, seen through the
// replacement, for a mismatch with new and delete.
[[gnu::noinline]] void deallocate(void* memory) noexcept;

// A block from the C heap, as allocate wants it; nullptr if there is none.
inline void* from_heap(std::size_t size, std::size_t alignment)
{
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

inline void* allocate_or_throw(std::size_t size, std::size_t alignment)
{
    if (void* memory = allocate(size, alignment))
        return memory;
    throw std::bad_alloc();
}

} // namespace replaced_new

// NOLINTBEGIN(misc-new-delete-overloads): every form is replaced
void* operator new(std::size_t size)
{
    return replaced_new::allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size)
{
    return replaced_new::allocate_or_throw(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return replaced_new::allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return replaced_new::allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return replaced_new::allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return replaced_new::allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return replaced_new::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return replaced_new::allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete[](void* memory) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    replaced_new::deallocate(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    replaced_new::deallocate(memory);
}
// NOLINTEND(misc-new-delete-overloads)
