/*
 * The boot program's own string and memory routines (the libraries and
 * the compiler call these names).  Implemented in
 * decompressor/runtime/string_routines.cpp.
 */
#ifndef RUNTIME_STRING_H
#define RUNTIME_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* left, const void* right, size_t count);
void* memchr(const void* block, int value, size_t count);
size_t strlen(const char* text);
size_t strnlen_unchecked(const char* text, size_t limit);
char* strchr(const char* text, int value);
char* strrchr(const char* text, int value);
int strcmp(const char* left, const char* right);
int strncmp(const char* left, const char* right, size_t limit);

void report_buffer_overflow(const char* routine);

/*
 * strnlen, bounded by the size of the object that holds the string where
 * the compiler knows it: reading past that object means a caller passed a
 * limit larger than its buffer, and the boot stops rather than read on.
 */
static inline __attribute__((always_inline)) size_t strnlen(const char* text, size_t limit)
{
	size_t object_size = __builtin_object_size(text, 1);
	size_t length = strnlen_unchecked(text, limit);
	if (limit > object_size && length >= object_size)
		report_buffer_overflow("strnlen");
	return length;
}

#ifdef __cplusplus
}
#endif

#endif
