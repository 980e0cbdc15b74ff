// String and memory routines of the boot program.  Both subsystems and
// both libraries call them; they use no global data, so code that runs
// before the global-offset-table fix-up may call them too.
//
// Built with -fno-builtin and without loop-to-call conversion, so the
// compiler cannot turn these loops back into calls of themselves.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" {

void* memcpy(void* destination, const void* source, size_t count)
{
    auto* to = static_cast<uint8_t*>(destination);
    auto* from = static_cast<const uint8_t*>(source);
    // Word copies when both ends share alignment: this copies the unpacked
    // kernel's chunks and whole device trees.
    if (((reinterpret_cast<uintptr_t>(to) ^ reinterpret_cast<uintptr_t>(from)) & 3) == 0) {
        while (count > 0 && (reinterpret_cast<uintptr_t>(to) & 3) != 0) {
            *to++ = *from++;
            --count;
        }
        auto* to_words = reinterpret_cast<uint32_t*>(to);
        auto* from_words = reinterpret_cast<const uint32_t*>(from);
        while (count >= 4) {
            *to_words++ = *from_words++;
            count -= 4;
        }
        to = reinterpret_cast<uint8_t*>(to_words);
        from = reinterpret_cast<const uint8_t*>(from_words);
    }
    while (count-- > 0)
        *to++ = *from++;
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    auto* to = static_cast<uint8_t*>(destination);
    auto* from = static_cast<const uint8_t*>(source);
    if (to <= from || to >= from + count)
        return memcpy(destination, source, count);
    // Overlapping with the destination above: copy from the top down.
    to += count;
    from += count;
    while (count-- > 0)
        *--to = *--from;
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    auto* to = static_cast<uint8_t*>(destination);
    while (count-- > 0)
        *to++ = static_cast<uint8_t>(value);
    return destination;
}

int memcmp(const void* left, const void* right, size_t count)
{
    auto* a = static_cast<const uint8_t*>(left);
    auto* b = static_cast<const uint8_t*>(right);
    for (; count > 0; --count, ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
    }
    return 0;
}

void* memchr(const void* block, int value, size_t count)
{
    auto* p = static_cast<const uint8_t*>(block);
    for (; count > 0; --count, ++p) {
        if (*p == static_cast<uint8_t>(value))
            return const_cast<uint8_t*>(p);
    }
    return nullptr;
}

size_t strlen(const char* text)
{
    const char* end = text;
    while (*end != '\0')
        ++end;
    return static_cast<size_t>(end - text);
}

size_t strnlen_unchecked(const char* text, size_t limit)
{
    size_t length = 0;
    while (length < limit && text[length] != '\0')
        ++length;
    return length;
}

char* strchr(const char* text, int value)
{
    for (;; ++text) {
        if (*text == static_cast<char>(value))
            return const_cast<char*>(text);
        if (*text == '\0')
            return nullptr;
    }
}

char* strrchr(const char* text, int value)
{
    const char* found = nullptr;
    for (;; ++text) {
        if (*text == static_cast<char>(value))
            found = text;
        if (*text == '\0')
            return const_cast<char*>(found);
    }
}

int strcmp(const char* left, const char* right)
{
    auto* a = reinterpret_cast<const uint8_t*>(left);
    auto* b = reinterpret_cast<const uint8_t*>(right);
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

int strncmp(const char* left, const char* right, size_t limit)
{
    auto* a = reinterpret_cast<const uint8_t*>(left);
    auto* b = reinterpret_cast<const uint8_t*>(right);
    for (; limit > 0; --limit, ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (*a == 0)
            return 0;
    }
    return 0;
}

}  // extern "C"
