// A fake simple file system for host tests of the file loader: a volume
// of named files that can be installed on a handle of the fake firmware.
//
// Names are compared exactly (the loader's name rules are under test, not
// a file system's case folding). Every opened handle is recorded, so a
// test can see that each one was closed exactly once. Faults: fail() makes
// the nth call of one operation return a status and do nothing else;
// read_chunk limits how many bytes one Read delivers; a file's
// reported_size can differ from its bytes (a file system that lies about
// a size); over_deliver makes Read report more bytes than it was asked for.
#ifndef HALVO_TESTS_EFI_FILES_FAKE_FILE_SYSTEM_H
#define HALVO_TESTS_EFI_FILES_FAKE_FILE_SYSTEM_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/file_protocols.h"

enum class fake_file_operation { OpenVolume, Open, GetInfo, Read, Close };

struct fake_file {
    std::vector<uint8_t> bytes;
    // What GetInfo reports as FileSize; the number of bytes unless set.
    bool has_reported_size = false;
    UINT64 reported_size = 0;
};

struct fake_file_system;

// One open handle: the volume's root or a file. The protocol comes first
// so that the This pointer leads back to the record.
struct fake_open_file {
    EFI_FILE_PROTOCOL protocol;
    fake_file_system* owner;
    bool is_root;
    std::u16string name;
    uint64_t position;
    unsigned close_count;
};

struct fake_open_call {
    std::u16string name;
    UINT64 mode;
    UINT64 attributes;
};

struct fake_file_system {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;

    std::map<std::u16string, fake_file> files;
    // Bytes one Read delivers at most; 0: as many as asked for.
    UINTN read_chunk = 0;
    // Read reports this many bytes more than it was asked for (and
    // delivers none of them).
    UINTN over_deliver = 0;

    std::vector<std::unique_ptr<fake_open_file>> handles;
    std::vector<fake_open_call> opens;
    // The buffer sizes GetInfo was called with.
    std::vector<UINTN> info_sizes;
    std::map<fake_file_operation, unsigned> call_counts;
    struct fault {
        fake_file_operation operation;
        unsigned nth;
        EFI_STATUS status;
    };
    std::vector<fault> faults;

    fake_file_system();
    fake_file_system(const fake_file_system&) = delete;
    fake_file_system& operator=(const fake_file_system&) = delete;

    void add_file(const std::u16string& name, std::vector<uint8_t> bytes);
    void fail(fake_file_operation operation, unsigned nth, EFI_STATUS status);
    unsigned count(fake_file_operation operation) const;

    // Handles that were not closed exactly once, as text for assertion
    // messages; empty when every handle was.
    std::string unbalanced_handles() const;
    unsigned volumes_opened() const;
};

// Bytes 0, 1, 2, ... (mod 251) from `seed` on: distinct contents per file.
std::vector<uint8_t> patterned_bytes(size_t count, uint8_t seed);

#endif
