// A fake provider of the load file 2 protocol for host tests of the
// initial RAM disk loader. It answers the size query and the load as a
// well-behaved provider does unless a test sets other answers, and logs
// each call.
#ifndef HALVO_TESTS_EFI_FILES_FAKE_LOAD_FILE2_H
#define HALVO_TESTS_EFI_FILES_FAKE_LOAD_FILE2_H

#include <stdint.h>

#include <vector>

#include "uefi/load_file2.h"

struct fake_load_file2_call {
    const EFI_DEVICE_PATH_PROTOCOL* file_path;
    BOOLEAN boot_policy;
    UINTN buffer_size;
    void* buffer;
};

struct fake_load_file2 {
    EFI_LOAD_FILE2_PROTOCOL protocol;  // first: This leads back here

    std::vector<uint8_t> bytes;
    // The size query's status and announced size (the bytes' count unless
    // set).
    EFI_STATUS size_status = EFI_BUFFER_TOO_SMALL;
    bool has_announced_size = false;
    UINTN announced_size = 0;
    // The load's status and the byte count it reports (the bytes copied
    // unless set).
    EFI_STATUS load_status = EFI_SUCCESS;
    bool has_loaded_size = false;
    UINTN loaded_size = 0;

    std::vector<fake_load_file2_call> calls;

    fake_load_file2();
    fake_load_file2(const fake_load_file2&) = delete;
    fake_load_file2& operator=(const fake_load_file2&) = delete;
};

#endif
