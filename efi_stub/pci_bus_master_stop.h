// Stopping PCI devices from mastering the bus before the kernel starts.
#ifndef HALVO_EFI_STUB_PCI_BUS_MASTER_STOP_H
#define HALVO_EFI_STUB_PCI_BUS_MASTER_STOP_H

// Disconnects the drivers of PCI devices off bus 0 (display controllers
// excepted) and clears the bus-master bit of every PCI-to-PCI bridge.
// Never fails the boot; returns with boot services still running.
void stop_pci_bus_masters();

#endif
