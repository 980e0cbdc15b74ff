// The stand-in for stop_pci_bus_masters.
#include "pci_stop_recorder.h"

#include "fake_firmware.h"
#include "pci_bus_master_stop.h"

// Counts a stop and notes the log size before running the test's action, so firmware calls the
// action makes come after it.
pci_stop_record pci_stop;

void stop_pci_bus_masters() {
    ++pci_stop.calls;
    pci_stop.log_sizes.push_back(pci_stop.firmware != nullptr ? pci_stop.firmware->calls().size()
                                                              : 0);
    if (pci_stop.action) {
        pci_stop.action();
    }
}
