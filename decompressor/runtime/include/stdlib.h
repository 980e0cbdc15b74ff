/*
 * The libraries include <stdlib.h> only for types and constants; the boot
 * program has no allocator of the C library's kind.
 */
#ifndef RUNTIME_STDLIB_H
#define RUNTIME_STDLIB_H

#include <stddef.h>

#endif
