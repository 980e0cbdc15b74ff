// The fake PCI function (see fake_pci_function.h).
#include "fake_pci_function.h"

namespace {

// The callbacks receive just the protocol pointer, so that protocol must be the one embedded in a
// fake_pci_function; a copy held elsewhere would lead to unrelated memory.
fake_pci_function* function_of(EFI_PCI_IO_PROTOCOL* self) {
    return reinterpret_cast<fake_pci_function*>(self);
}

// Checks an access before the callers touch the buffer. A refusal sets bad_access, which stays
// set, so a test can look at it once at the end.
bool plain_word_access(fake_pci_function* function, EFI_PCI_IO_PROTOCOL_WIDTH width,
                       UINT32 offset, UINTN count, const void* buffer) {
    const bool plain = width == EfiPciIoWidthUint16 && count == 1 && buffer != nullptr &&
                       (offset == PCI_CLASS_CODE_OFFSET || offset == PCI_COMMAND_OFFSET);
    if (!plain)
        function->bad_access = true;
    return plain;
}

EFI_STATUS fake_config_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                            UINT32 offset, UINTN count, void* buffer) {
    fake_pci_function* function = function_of(self);
    if (!plain_word_access(function, width, offset, count, buffer))
        return EFI_INVALID_PARAMETER;
    UINT16* value = static_cast<UINT16*>(buffer);
    if (offset == PCI_CLASS_CODE_OFFSET) {
        // An injected fault returns before the buffer is written and does not count as a bad
        // access.
        if (function->class_read_fails)
            return EFI_DEVICE_ERROR;
        *value = function->class_code;
    } else {
        if (function->command_read_fails)
            return EFI_DEVICE_ERROR;
        *value = function->command;
    }
    return EFI_SUCCESS;
}

EFI_STATUS fake_config_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                             UINT32 offset, UINTN count, void* buffer) {
    fake_pci_function* function = function_of(self);
    if (!plain_word_access(function, width, offset, count, buffer))
        return EFI_INVALID_PARAMETER;
    // The shared check also admits the class code offset, which can be read but not written, so
    // writes need this second test.
    if (offset != PCI_COMMAND_OFFSET) {
        function->bad_access = true;
        return EFI_INVALID_PARAMETER;
    }
    const UINT16 value = *static_cast<const UINT16*>(buffer);
    // Recorded before write_status is looked at, so a refused attempt is visible too.
    function->writes.push_back(value);
    // The log length is the index of the next firmware call: a write after three logged calls
    // records 3.
    function->write_positions.push_back(function->firmware->calls().size());
    // On an injected failure the command register keeps its old value; otherwise later reads
    // return the new one.
    if (function->write_status != EFI_SUCCESS)
        return function->write_status;
    function->command = value;
    return EFI_SUCCESS;
}

// The bus is the one part of the location that a test chooses; segment, device and function number
// are fixed. The outputs are written on success alone.
EFI_STATUS fake_get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus,
                             UINTN* device, UINTN* function_number) {
    fake_pci_function* function = function_of(self);
    if (segment == nullptr || bus == nullptr || device == nullptr || function_number == nullptr) {
        function->bad_access = true;
        return EFI_INVALID_PARAMETER;
    }
    if (function->location_fails)
        return EFI_DEVICE_ERROR;
    *segment = 0;
    *bus = function->bus;
    *device = 3;
    *function_number = 0;
    return EFI_SUCCESS;
}

}  // namespace

std::unique_ptr<fake_pci_function> make_pci_function(const fake_firmware& firmware, UINTN bus,
                                                     UINT16 class_code, UINT16 command) {
    auto function = std::make_unique<fake_pci_function>();
    // Protocol entries not assigned below stay empty, so code under test can use just these three
    // services.
    function->protocol = EFI_PCI_IO_PROTOCOL{};
    function->protocol.Pci.Read = fake_config_read;
    function->protocol.Pci.Write = fake_config_write;
    function->protocol.GetLocation = fake_get_location;
    function->bus = bus;
    function->class_code = class_code;
    function->command = command;
    // Borrowed, not owned: the write callback reads the call log through it, so the firmware must
    // live as long as writes can occur.
    function->firmware = &firmware;
    return function;
}

// Registers the address of the embedded protocol, which function_of needs. The caller keeps
// ownership and must keep the function alive while the handle is in use.
EFI_HANDLE install_pci_function(fake_firmware& firmware, fake_pci_function* function) {
    EFI_HANDLE handle = firmware.add_handle();
    firmware.add_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID,
                          function != nullptr ? &function->protocol : nullptr);
    return handle;
}
