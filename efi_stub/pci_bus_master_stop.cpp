// The PCI bus-master stop (see pci_bus_master_stop.h). Two passes over the
// PCI I/O handles: all drivers are disconnected first, and only then are
// the bridges' bus-master bits cleared, so that no driver is still running
// a transfer through a bridge when the bridge stops forwarding it.
#include "pci_bus_master_stop.h"

#include "log_message.h"
#include "stub_globals.h"
#include "uefi/pci_io.h"

namespace {

constexpr UINT16 CLASS_VGA_DISPLAY = 0x0300;
constexpr UINT16 CLASS_PCI_TO_PCI_BRIDGE = 0x0604;
constexpr UINT16 COMMAND_BUS_MASTER = 0x0004;

// The PCI I/O interface of a handle; null when it has none. A null
// interface reported as found is treated the same way.
EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
    void* interface = nullptr;
    if (firmware_root_table->BootServices->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID,
                                                          &interface) != EFI_SUCCESS)
        return nullptr;
    return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

bool read_config_word(EFI_PCI_IO_PROTOCOL* pci, UINT32 offset, UINT16* value) {
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// First pass, for one handle: the device's drivers are stopped unless it
// sits on bus 0 or is a VGA-compatible display controller (the console
// may be drawn on it).
void disconnect_device(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
    if (pci == nullptr)
        return;
    UINTN segment = 0;
    UINTN bus = 0;
    UINTN device = 0;
    UINTN function = 0;
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0)
        return;
    UINT16 class_code = 0;
    if (!read_config_word(pci, PCI_CLASS_CODE_OFFSET, &class_code) ||
        class_code == CLASS_VGA_DISPLAY)
        return;
    // Its status tells nothing the stop could act on.
    firmware_root_table->BootServices->DisconnectController(handle, nullptr, nullptr);
}

// Second pass, for one handle: a PCI-to-PCI bridge whose bus-master bit is
// set gets it cleared, with every other command bit written back as read.
void stop_bridge_bus_master(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
    if (pci == nullptr)
        return;
    UINT16 class_code = 0;
    if (!read_config_word(pci, PCI_CLASS_CODE_OFFSET, &class_code) ||
        class_code != CLASS_PCI_TO_PCI_BRIDGE)
        return;
    UINT16 command = 0;
    if (!read_config_word(pci, PCI_COMMAND_OFFSET, &command) ||
        (command & COMMAND_BUS_MASTER) == 0)
        return;
    command = static_cast<UINT16>(command & ~COMMAND_BUS_MASTER);
    if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command) != EFI_SUCCESS)
        log_message(MSG_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

}  // namespace

void stop_pci_bus_masters() {
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;

    UINTN size = 0;
    EFI_STATUS status = boot->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size,
                                           nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND)
        return;  // no PCI devices: nothing to stop
    if (status != EFI_BUFFER_TOO_SMALL) {
        log_message(MSG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }

    void* memory = nullptr;
    if (boot->AllocatePool(EfiLoaderData, size, &memory) != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    EFI_HANDLE* handles = static_cast<EFI_HANDLE*>(memory);
    const UINTN allocated = size;
    if (boot->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, handles) !=
        EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        boot->FreePool(handles);
        return;
    }
    // Only handles that lie in the buffer are read, whatever size the
    // firmware reports back.
    if (size > allocated)
        size = allocated;
    const UINTN count = size / sizeof(EFI_HANDLE);

    for (UINTN i = 0; i < count; ++i)
        disconnect_device(handles[i]);
    for (UINTN i = 0; i < count; ++i)
        stop_bridge_bus_master(handles[i]);

    boot->FreePool(handles);
}
