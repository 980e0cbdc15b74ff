// A fake PCI function behind the PCI I/O protocol, for host tests: its bus
// number, class code and command register, faults on each access, and a
// record of the command-register writes. Accesses other than one 16-bit
// word at the class code or the command register are refused and flagged.
#ifndef HALVO_TESTS_EFI_PCI_FAKE_PCI_FUNCTION_H
#define HALVO_TESTS_EFI_PCI_FAKE_PCI_FUNCTION_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "fake_firmware.h"
#include "uefi/pci_io.h"

struct fake_pci_function {
    // First member, so that This leads to the whole record.
    EFI_PCI_IO_PROTOCOL protocol;
    UINTN bus;
    UINT16 class_code;
    UINT16 command;

    bool location_fails = false;
    bool class_read_fails = false;
    bool command_read_fails = false;
    EFI_STATUS write_status = EFI_SUCCESS;

    // Every value written to the command register (also refused writes),
    // and the length of the firmware's call log at each write, which
    // places the write among the firmware calls.
    std::vector<UINT16> writes;
    std::vector<size_t> write_positions;
    bool bad_access = false;

    const fake_firmware* firmware = nullptr;
};

std::unique_ptr<fake_pci_function> make_pci_function(const fake_firmware& firmware, UINTN bus,
                                                     UINT16 class_code, UINT16 command = 0);

// Puts the function on a new handle of the firmware under the PCI I/O
// protocol (a null function installs a null interface).
EFI_HANDLE install_pci_function(fake_firmware& firmware, fake_pci_function* function);

#endif
