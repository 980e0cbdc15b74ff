// The simple file system protocol, the file protocol that it opens and the
// file information record that GetInfo fills.
#ifndef HALVO_EFI_STUB_UEFI_FILE_PROTOCOLS_H
#define HALVO_EFI_STUB_UEFI_FILE_PROTOCOLS_H

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

// 964e5b22-6459-11d2-8e39-00a0c969723b
constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// The information type of GetInfo that gives an EFI_FILE_INFO record.
// 09576e92-6d3f-11d2-8e39-00a0c969723b
constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Open modes.
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

struct EFI_TIME {
    UINT16 Year;
    UINT8 Month;
    UINT8 Day;
    UINT8 Hour;
    UINT8 Minute;
    UINT8 Second;
    UINT8 Pad1;
    UINT32 Nanosecond;
    INT16 TimeZone;
    UINT8 Daylight;
    UINT8 Pad2;
};

static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME layout");

// The fixed head of the record; the file's NUL-terminated name follows it
// directly, and Size counts the head and the name.
struct EFI_FILE_INFO {
    UINT64 Size;
    UINT64 FileSize;
    UINT64 PhysicalSize;
    EFI_TIME CreateTime;
    EFI_TIME LastAccessTime;
    EFI_TIME ModificationTime;
    UINT64 Attribute;
};

static_assert(sizeof(EFI_FILE_INFO) == 80, "EFI_FILE_INFO head layout");

struct EFI_FILE_PROTOCOL;

typedef EFI_STATUS (*EFI_FILE_OPEN)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                    CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS (*EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL* This);
// Reads at most *BufferSize bytes at the current position and stores the
// number read in *BufferSize (0 at the end of the file).
typedef EFI_STATUS (*EFI_FILE_READ)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
typedef EFI_STATUS (*EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                        UINTN* BufferSize, void* Buffer);

// Every slot of revision 2 is here in its place; the services that the
// stub calls have their full types.
struct EFI_FILE_PROTOCOL {
    UINT64 Revision;
    EFI_FILE_OPEN Open;
    EFI_FILE_CLOSE Close;
    void* Delete;
    EFI_FILE_READ Read;
    void* Write;
    void* GetPosition;
    void* SetPosition;
    EFI_FILE_GET_INFO GetInfo;
    void* SetInfo;
    void* Flush;
    void* OpenEx;
    void* ReadEx;
    void* WriteEx;
    void* FlushEx;
};

static_assert(sizeof(void*) != 4 || offsetof(EFI_FILE_PROTOCOL, Open) == 8,
              "file protocol slot order");
static_assert(sizeof(void*) != 4 || offsetof(EFI_FILE_PROTOCOL, Read) == 20,
              "file protocol slot order");
static_assert(sizeof(void*) != 4 || offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36,
              "file protocol slot order");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

// Opens the root directory of the volume.
typedef EFI_STATUS (*EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    UINT64 Revision;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};

static_assert(sizeof(void*) != 4 || offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8,
              "simple file system protocol layout");

#endif
