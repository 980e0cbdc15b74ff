// A recording stand-in for the PCI bus-master stop, linked in place of the
// real one: it counts its calls, notes how far the firmware's call log had
// got, and runs an action that a test sets (to change the memory map the
// way a real stop may).
#ifndef HALVO_TESTS_EFI_EXIT_PCI_STOP_RECORDER_H
#define HALVO_TESTS_EFI_EXIT_PCI_STOP_RECORDER_H

#include <functional>
#include <vector>

class fake_firmware;

struct pci_stop_record {
    // The firmware whose call log is noted; set by the test fixture.
    const fake_firmware* firmware = nullptr;
    unsigned calls = 0;
    // The size of the firmware's call log at each call.
    std::vector<size_t> log_sizes;
    std::function<void()> action;
};

// Reset by the test fixture before each run.
extern pci_stop_record pci_stop;

#endif
