// Which step of the boot sequence is running, for putting each firmware
// call of a boot down to the step that made it.
//
// The entry's calls into the other parts of the stub are wrapped at link
// time (--wrap, see CMakeLists.txt): each wrapper notes its step while the
// real function runs and sets the fake firmware's owner tag to it, so that
// every allocation also names the step that took it. Calls the entry makes
// itself are put down to the step they belong to by what ran last.
#ifndef HALVO_TESTS_EFI_BOOT_SEQUENCE_BOOT_STEP_TRACKER_H
#define HALVO_TESTS_EFI_BOOT_SEQUENCE_BOOT_STEP_TRACKER_H

#include <map>
#include <string>
#include <vector>

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

class fake_firmware;

// Steps by their number in the sequence; RELEASE_STEP for the releases of
// a failure (release_pages, and remove_display_table outside graphics).
constexpr int NO_STEP = 0;
constexpr int RELEASE_STEP = 100;

struct step_position {
    int step = NO_STEP;  // the step running, or the last one that ran
    bool inside = false;  // inside a wrapped function of that step
};

// What the entry was given by the steps that take something, as they
// returned it, for checking its releases.
struct entry_holdings {
    uintptr_t command_line = 0;
    uintptr_t display = 0;
    uint32_t reserve_addr = 0, reserve_size = 0;
    uint32_t dtb_files_addr = 0, dtb_files_size = 0;
    // The RAM disk's pages as they were claimed (not the loaded size).
    uint32_t initrd_addr = 0, initrd_claimed_size = 0;
};

struct boot_step_tracker {
    fake_firmware* firmware = nullptr;
    step_position now;
    // For each logged firmware call, where the sequence was.
    std::vector<step_position> positions;
    entry_holdings held;
    // The status that each step's function returned to the entry.
    std::map<int, EFI_STATUS> step_status;
};

extern boot_step_tracker step_tracker;

// Starts tracking on a new fake firmware (sets its call hook).
void track_steps(fake_firmware& firmware);

// The step a call at `position` belongs to: inside a wrapped function its
// step; else the entry's own call after it (HandleProtocol after step 2,
// LocateHandle after step 5, the memory-reservation table after step 13).
int step_of(const step_position& position);

// The owner tag of allocations made in `step`.
std::string step_owner(int step);

#endif
