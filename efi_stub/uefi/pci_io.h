// The PCI I/O protocol that the firmware's PCI bus driver installs on the
// handle of every PCI function. The stub uses only the configuration-space
// access and the device location; the other members keep the layout.
#ifndef HALVO_EFI_STUB_UEFI_PCI_IO_H
#define HALVO_EFI_STUB_UEFI_PCI_IO_H

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
    EfiPciIoWidthUint8,
    EfiPciIoWidthUint16,
    EfiPciIoWidthUint32,
    EfiPciIoWidthUint64,
    EfiPciIoWidthFifoUint8,
    EfiPciIoWidthFifoUint16,
    EfiPciIoWidthFifoUint32,
    EfiPciIoWidthFifoUint64,
    EfiPciIoWidthFillUint8,
    EfiPciIoWidthFillUint16,
    EfiPciIoWidthFillUint32,
    EfiPciIoWidthFillUint64,
    EfiPciIoWidthMaximum
};

struct EFI_PCI_IO_PROTOCOL;

// Reads or writes Count items of Width at Offset of the function's
// configuration space.
typedef EFI_STATUS (*EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL* This,
                                                 EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                                 UINTN Count, void* Buffer);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    EFI_PCI_IO_PROTOCOL_CONFIG Read;
    EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

// Memory and I/O space access; unused here, kept for the layout.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
    void* Read;
    void* Write;
};

typedef EFI_STATUS (*EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL* This,
                                                       UINTN* SegmentNumber, UINTN* BusNumber,
                                                       UINTN* DeviceNumber,
                                                       UINTN* FunctionNumber);

struct EFI_PCI_IO_PROTOCOL {
    void* PollMem;
    void* PollIo;
    EFI_PCI_IO_PROTOCOL_ACCESS Mem;
    EFI_PCI_IO_PROTOCOL_ACCESS Io;
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    void* CopyMem;
    void* Map;
    void* Unmap;
    void* AllocateBuffer;
    void* FreeBuffer;
    void* Flush;
    EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
    void* Attributes;
    void* GetBarAttributes;
    void* SetBarAttributes;
    UINT64 RomSize;
    void* RomImage;
};

// Configuration-space registers that the stub reads and writes.
constexpr UINT32 PCI_COMMAND_OFFSET = 0x04;
constexpr UINT32 PCI_CLASS_CODE_OFFSET = 0x0a;  // subclass, then base class above it

static_assert(sizeof(EFI_PCI_IO_PROTOCOL_WIDTH) == 4, "width is a 32-bit word");
static_assert(sizeof(void*) != 4 || offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24,
              "PCI I/O protocol layout");
static_assert(sizeof(void*) != 4 || offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56,
              "PCI I/O protocol layout");
static_assert(sizeof(void*) != 4 || offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72,
              "PCI I/O protocol layout");

#endif
