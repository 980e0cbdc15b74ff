// What the fuzzer demands of every boot, beyond the sanitizers' own
// checks. A broken demand prints what was wrong and aborts, which libFuzzer
// reports as a crash with the input that caused it.
//
// Every run: no console output and no service but the memory services (and
// the exit itself and the runtime map) after the first ExitBootServices
// call, and no call at all of a boot service once the exit succeeded; every
// installed configuration table is the fuzzer's own or lies in memory that
// is still allocated.
//
// A boot that reached the hand-over: boot services are gone; the kernel's
// tree passes the full structural check at the size handed over and,
// outside /chosen, is the tree the stub took (only that one is read);
// /chosen names the system table, the final memory map as the firmware
// held it when the exit succeeded, the command line and the initial RAM
// disk that was loaded; and nothing is allocated that the kernel is not
// told about (or that the boot itself leaves allocated: the command line,
// the runtime map, a memory-reservation block that could not be
// installed), but for blocks whose release the fuzzer made fail.
//
// A boot that returned: an error status, nothing left allocated but the
// tables that stay installed (and what could not be released), and no
// failure to build the kernel's tree from a tree that the stub's check let
// through, unless that tree left too little room for /chosen.
#ifndef HALVO_TESTS_EFI_BOOT_FUZZ_BOOT_CHECKS_H
#define HALVO_TESTS_EFI_BOOT_FUZZ_BOOT_CHECKS_H

#include "fuzz_world.h"

struct boot_outcome {
    bool handed_over;
    EFI_STATUS status;
};

void check_boot(const fuzz_world& world, const boot_outcome& outcome);

#endif
