// The fake file system (see fake_file_system.h).
#include "fake_file_system.h"

#include <algorithm>
#include <cstring>

namespace {

// The cast works only while protocol stays the first member of fake_open_file; a member placed
// before it would shift each record read here.
fake_open_file* record_of(EFI_FILE_PROTOCOL* file) {
    return reinterpret_cast<fake_open_file*>(file);
}

// Counts the call and tells whether an injected fault ends it.
bool faulted(fake_file_system& fs, fake_file_operation operation, EFI_STATUS* status) {
    // A first call creates the entry at 0, so calls are numbered from 1. With a fault set for Read
    // and nth 2, the first Read passes, the second returns the fault's status and the third passes
    // again.
    const unsigned nth = ++fs.call_counts[operation];
    for (const auto& fault : fs.faults) {
        if (fault.operation == operation && fault.nth == nth) {
            *status = fault.status;
            return true;
        }
    }
    return false;
}

// Declared ahead because new_handle stores these functions in the protocol table, while file_open
// itself calls new_handle.
EFI_STATUS file_open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName,
                     UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS file_close(EFI_FILE_PROTOCOL* This);
EFI_STATUS file_read(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
EFI_STATUS file_get_info(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                         UINTN* BufferSize, void* Buffer);

fake_open_file* new_handle(fake_file_system& fs, bool is_root, const std::u16string& name) {
    // The record is owned through a unique_ptr, so the protocol pointer given to the caller stays
    // valid when the handles vector grows. Closing does not free it, which lets a later use or
    // second close still reach the record.
    auto handle = std::make_unique<fake_open_file>();
    // Members of the table that are not assigned below stay null.
    std::memset(&handle->protocol, 0, sizeof(handle->protocol));
    handle->protocol.Revision = 0x00020000;
    handle->protocol.Open = file_open;
    handle->protocol.Close = file_close;
    handle->protocol.Read = file_read;
    handle->protocol.GetInfo = file_get_info;
    handle->owner = &fs;
    handle->is_root = is_root;
    handle->name = name;
    handle->position = 0;
    handle->close_count = 0;
    fs.handles.push_back(std::move(handle));
    return fs.handles.back().get();
}

EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
    fake_file_system& fs = *reinterpret_cast<fake_file_system*>(This);
    EFI_STATUS status;
    if (faulted(fs, fake_file_operation::OpenVolume, &status)) {
        return status;
    }
    *Root = &new_handle(fs, true, u"")->protocol;
    return EFI_SUCCESS;
}

EFI_STATUS file_open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName,
                     UINT64 OpenMode, UINT64 Attributes) {
    fake_open_file& directory = *record_of(This);
    fake_file_system& fs = *directory.owner;
    std::u16string name;
    for (const CHAR16* unit = FileName; *unit != 0; ++unit) {
        name.push_back(static_cast<char16_t>(*unit));
    }
    // Logged before the fault and the checks, so opens also holds the attempts that fail.
    fs.opens.push_back({name, OpenMode, Attributes});
    EFI_STATUS status;
    if (faulted(fs, fake_file_operation::Open, &status)) {
        return status;
    }
    // Files open only relative to a root that has not been closed yet; a file handle as the base
    // is refused.
    if (!directory.is_root || directory.close_count != 0) {
        return EFI_INVALID_PARAMETER;
    }
    if (fs.files.find(name) == fs.files.end()) {
        return EFI_NOT_FOUND;
    }
    *NewHandle = &new_handle(fs, false, name)->protocol;
    return EFI_SUCCESS;
}

EFI_STATUS file_close(EFI_FILE_PROTOCOL* This) {
    fake_open_file& file = *record_of(This);
    // Counted before the fault check, so a Close made to fail still counts as a close in
    // unbalanced_handles().
    ++file.close_count;
    EFI_STATUS status;
    if (faulted(*file.owner, fake_file_operation::Close, &status)) {
        return status;
    }
    return EFI_SUCCESS;
}

EFI_STATUS file_read(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
    fake_open_file& file = *record_of(This);
    fake_file_system& fs = *file.owner;
    EFI_STATUS status;
    // An injected failure leaves the position alone, so a repeated Read continues at the same
    // byte.
    if (faulted(fs, fake_file_operation::Read, &status)) {
        return status;
    }
    if (file.is_root || file.close_count != 0) {
        return EFI_INVALID_PARAMETER;
    }
    const std::vector<uint8_t>& bytes = fs.files.at(file.name).bytes;
    // At the end of the file nothing is left, and Read succeeds with a count of 0, plus
    // over_deliver if that is set.
    const uint64_t left = bytes.size() - std::min<uint64_t>(file.position, bytes.size());
    // The smallest of buffer size, remaining bytes and read_chunk wins. A 10-byte file with
    // read_chunk 4 and a 100-byte buffer arrives as 4, 4, 2 and then 0 bytes.
    uint64_t count = std::min<uint64_t>(*BufferSize, left);
    if (fs.read_chunk != 0) {
        count = std::min<uint64_t>(count, fs.read_chunk);
    }
    std::memcpy(Buffer, bytes.data() + file.position, count);
    // Moves by the bytes really copied; over_deliver changes only the count reported to the
    // caller.
    file.position += count;
    *BufferSize = static_cast<UINTN>(count + fs.over_deliver);
    return EFI_SUCCESS;
}

EFI_STATUS file_get_info(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                         UINTN* BufferSize, void* Buffer) {
    fake_open_file& file = *record_of(This);
    fake_file_system& fs = *file.owner;
    // Recorded before anything can overwrite *BufferSize with the needed size.
    fs.info_sizes.push_back(*BufferSize);
    EFI_STATUS status;
    if (faulted(fs, fake_file_operation::GetInfo, &status)) {
        return status;
    }
    if (std::memcmp(InformationType, &EFI_FILE_INFO_ID, sizeof(EFI_GUID)) != 0 ||
        file.is_root || file.close_count != 0) {
        return EFI_UNSUPPORTED;
    }
    // The name takes two bytes per unit plus a terminator, so a three-unit name adds 8 bytes to
    // the structure.
    const UINTN needed = static_cast<UINTN>(sizeof(EFI_FILE_INFO) + (file.name.size() + 1) * 2);
    // A caller can ask with a small buffer, learn the needed size from *BufferSize and call again;
    // Buffer is not touched on this path.
    if (*BufferSize < needed) {
        *BufferSize = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    const fake_file& stored = fs.files.at(file.name);
    EFI_FILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.Size = needed;
    // A reported size changes only what is announced here; Read still goes by the stored bytes.
    info.FileSize = stored.has_reported_size ? stored.reported_size : stored.bytes.size();
    info.PhysicalSize = info.FileSize;
    std::memcpy(Buffer, &info, sizeof(info));
    // The name part is overwritten, as a real file system does.
    std::memcpy(static_cast<uint8_t*>(Buffer) + sizeof(info), file.name.c_str(),
                (file.name.size() + 1) * 2);
    *BufferSize = needed;
    return EFI_SUCCESS;
}

}  // namespace

fake_file_system::fake_file_system() {
    std::memset(&protocol, 0, sizeof(protocol));
    protocol.Revision = 0x00010000;
    protocol.OpenVolume = open_volume;
}

// Adding a name again replaces its bytes but keeps a reported size set earlier.
void fake_file_system::add_file(const std::u16string& name, std::vector<uint8_t> bytes) {
    files[name].bytes = std::move(bytes);
}

// nth counts from the creation of the file system, not from this call. Several faults may be
// pending, and for the same operation and nth the one added first wins.
void fake_file_system::fail(fake_file_operation operation, unsigned nth, EFI_STATUS status) {
    faults.push_back({operation, nth, status});
}

// Includes the calls that failed.
unsigned fake_file_system::count(fake_file_operation operation) const {
    auto found = call_counts.find(operation);
    return found == call_counts.end() ? 0 : found->second;
}

std::string fake_file_system::unbalanced_handles() const {
    std::string text;
    for (const auto& handle : handles) {
        if (handle->close_count != 1) {
            text += handle->is_root ? std::string("root") : std::string("file");
            text += " closed " + std::to_string(handle->close_count) + " times\n";
        }
    }
    return text;
}

// Counts root handles, closed ones too. An OpenVolume that failed made no handle, so it shows in
// count() but not here.
unsigned fake_file_system::volumes_opened() const {
    return static_cast<unsigned>(std::count_if(handles.begin(), handles.end(),
                                               [](const auto& handle) { return handle->is_root; }));
}

std::vector<uint8_t> patterned_bytes(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t index = 0; index < count; ++index) {
        // 251 does not divide the page size, so neighbouring pages differ: with seed 0, byte 4096
        // is 80 while byte 0 is 0. Data copied from the wrong page therefore shows up in a
        // comparison.
        bytes[index] = static_cast<uint8_t>((seed + index) % 251);
    }
    return bytes;
}
