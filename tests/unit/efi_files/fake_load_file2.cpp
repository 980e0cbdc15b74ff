// The fake load file 2 provider (see fake_load_file2.h).
#include "fake_load_file2.h"

#include <algorithm>
#include <cstring>

namespace {

EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                     BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer) {
    fake_load_file2& provider = *reinterpret_cast<fake_load_file2*>(This);
    // Logged first, because *BufferSize is overwritten with the answer further down.
    provider.calls.push_back({FilePath, BootPolicy, *BufferSize, Buffer});
    const UINTN size = provider.has_announced_size
                           ? provider.announced_size
                           : static_cast<UINTN>(provider.bytes.size());
    // A missing or too small buffer makes the call a size query, whatever load_status says.
    if (Buffer == nullptr || *BufferSize < size) {
        *BufferSize = size;
        return provider.size_status;
    }
    if (provider.load_status != EFI_SUCCESS) {
        return provider.load_status;
    }
    // The announced size can be set below the real byte count, so a buffer that passed the check
    // above may still be too small for all bytes. The copy stops at the buffer's end.
    const size_t copied = std::min<size_t>(provider.bytes.size(), *BufferSize);
    std::memcpy(Buffer, provider.bytes.data(), copied);
    *BufferSize = provider.has_loaded_size ? provider.loaded_size : static_cast<UINTN>(copied);
    return EFI_SUCCESS;
}

}  // namespace

fake_load_file2::fake_load_file2() {
    protocol.LoadFile = load_file;
}
