// The fake's handles with their protocols and device paths, and its
// configuration tables.
#include "fake_firmware_internal.h"

#include <algorithm>
#include <cstring>

namespace fake_firmware_detail {

// Answers the handle, protocol, device-path and configuration-table calls from the lists held in
// `active`. Each service first asks refused(), which can end the call with a status of its own,
// and otherwise reports its result through done(). The searches go through active->handles in list
// order, with find_handle and find_protocol doing the lookups. Configuration tables live in a
// vector that the system table points into, so refresh_tables has to run after each change to it.
handle_record* find_handle(EFI_HANDLE handle) {
    for (const auto& record : active->handles) {
        if (record.get() == handle) {
            return record.get();
        }
    }
    return nullptr;
}

// Returns the address of the stored pointer and not the pointer itself, so a null result means
// that the protocol is absent even if a null interface was stored.
void** find_protocol(handle_record* record, const EFI_GUID& guid) {
    for (auto& protocol : record->protocols) {
        if (same_guid(protocol.first, guid)) {
            return &protocol.second;
        }
    }
    return nullptr;
}

EFI_STATUS fake_handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
    EFI_STATUS status;
    if (refused(fake_service::HandleProtocol, {reinterpret_cast<uintptr_t>(handle)}, &status)) {
        return status;
    }
    handle_record* record = find_handle(handle);
    // The record must be known before find_protocol may use it. An unknown handle is an invalid
    // parameter, a known one without the protocol is unsupported.
    if (record == nullptr || guid == nullptr || interface == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    void** found = find_protocol(record, *guid);
    if (found == nullptr) {
        return done(EFI_UNSUPPORTED);
    }
    *interface = *found;
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_locate_handle(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID* guid, void*,
                              UINTN* buffer_size, EFI_HANDLE* buffer) {
    EFI_STATUS status;
    if (refused(fake_service::LocateHandle, {search_type, buffer_size != nullptr ? *buffer_size : 0},
                &status)) {
        return status;
    }
    if (buffer_size == nullptr || (search_type == ByProtocol && guid == nullptr)) {
        return done(EFI_INVALID_PARAMETER);
    }
    if (search_type != AllHandles && search_type != ByProtocol) {
        return done(EFI_UNSUPPORTED);
    }
    std::vector<EFI_HANDLE> found;
    for (const auto& record : active->handles) {
        // AllHandles is tested first because guid may be null for that search and must not be
        // dereferenced.
        if (search_type == AllHandles || find_protocol(record.get(), *guid) != nullptr) {
            found.push_back(record.get());
        }
    }
    // Comes before the size check, so a search without a match says not found even when the buffer
    // is too small.
    if (found.empty()) {
        return done(EFI_NOT_FOUND);
    }
    const UINTN needed = static_cast<UINTN>(found.size() * sizeof(EFI_HANDLE));
    // A null buffer is fine here, which lets a caller ask for the size first. It is an error only
    // once the size is large enough.
    if (*buffer_size < needed) {
        *buffer_size = needed;
        return done(EFI_BUFFER_TOO_SMALL);
    }
    if (buffer == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    std::copy(found.begin(), found.end(), buffer);
    *buffer_size = needed;
    return done(EFI_SUCCESS);
}

// Puts the 16-bit length together low byte first, without needing the node to be aligned. Bytes
// {20, 0} give 20 and {0x2c, 1} give 300.
UINTN node_length(const uint8_t* node) {
    return static_cast<UINTN>(node[2]) | (static_cast<UINTN>(node[3]) << 8);
}

// How many bytes of `path` the handle's path (without its end node)
// matches node by node; -1 when it is not a prefix.
long matched_prefix(const std::vector<uint8_t>& own, const uint8_t* path) {
    // One offset serves both paths, because every node passed so far had the same length in each.
    // Own nodes 1 and 2 of 20 bytes against a path of 1, 2, 3 return 40.
    size_t offset = 0;
    for (;;) {
        const uint8_t* node = own.data() + offset;
        if (node[0] == END_NODE_TYPE) {
            return static_cast<long>(offset);
        }
        const uint8_t* other = path + offset;
        const UINTN length = node_length(node);
        // The length comparison comes before memcmp, so a node is compared only with one that
        // claims the same size. A wanted path that ends first is no match.
        if (other[0] == END_NODE_TYPE || node_length(other) != length ||
            std::memcmp(node, other, length) != 0) {
            return -1;
        }
        offset += length;
    }
}

EFI_STATUS fake_locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                   EFI_HANDLE* device) {
    EFI_STATUS status;
    if (refused(fake_service::LocateDevicePath, {}, &status)) {
        return status;
    }
    if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    const uint8_t* wanted = reinterpret_cast<const uint8_t*>(*path);
    // Starts below zero so that a path with nothing but an end node, which matches 0 bytes, can
    // still be chosen.
    long best = -1;
    handle_record* chosen = nullptr;
    for (const auto& record : active->handles) {
        // A handle without a path has no bytes for matched_prefix to read, so it must be skipped
        // here.
        if (record->path.empty() || find_protocol(record.get(), *guid) == nullptr) {
            continue;
        }
        const long matched = matched_prefix(record->path, wanted);
        // Strictly greater, so the earlier handle wins when two match equally far.
        if (matched > best) {
            best = matched;
            chosen = record.get();
        }
    }
    if (chosen == nullptr) {
        return done(EFI_NOT_FOUND);
    }
    *device = chosen;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        reinterpret_cast<uint8_t*>(*path) + best);
    return done(EFI_SUCCESS);
}

// Adding an entry can move the vector's storage, which would leave the system table with a stale
// pointer. An empty list is shown as null.
void refresh_tables() {
    active->system.NumberOfTableEntries = static_cast<UINTN>(active->tables.size());
    active->system.ConfigurationTable = active->tables.empty() ? nullptr : active->tables.data();
}

// A null table removes the entry and any other value replaces or adds one, so a GUID has at most
// one entry here. It returns a plain status and leaves done() to the service that calls it.
EFI_STATUS install_table_entry(const EFI_GUID& guid, void* table) {
    auto& tables = active->tables;
    auto found = std::find_if(tables.begin(), tables.end(), [&guid](const auto& entry) {
        return same_guid(entry.VendorGuid, guid);
    });
    if (found != tables.end()) {
        if (table == nullptr) {
            tables.erase(found);
        } else {
            found->VendorTable = table;
        }
    } else if (table == nullptr) {
        // Nothing has changed at this point, so the system table needs no refresh.
        return EFI_NOT_FOUND;
    } else {
        tables.push_back({guid, table});
    }
    refresh_tables();
    return EFI_SUCCESS;
}

EFI_STATUS fake_install_configuration_table(const EFI_GUID* guid, void* table) {
    EFI_STATUS status;
    if (refused(fake_service::InstallConfigurationTable, {reinterpret_cast<uintptr_t>(table)},
                &status)) {
        return status;
    }
    if (guid == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    return done(install_table_entry(*guid, table));
}

EFI_STATUS fake_disconnect_controller(EFI_HANDLE controller, EFI_HANDLE, EFI_HANDLE) {
    EFI_STATUS status;
    if (refused(fake_service::DisconnectController, {reinterpret_cast<uintptr_t>(controller)},
                &status)) {
        return status;
    }
    if (find_handle(controller) == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    // Only notes the request, in call order and with repeats. The handle keeps its protocols and
    // can still be found.
    active->disconnected.push_back(controller);
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_locate_protocol(const EFI_GUID* guid, void*, void** interface) {
    EFI_STATUS status;
    if (refused(fake_service::LocateProtocol, {}, &status)) {
        return status;
    }
    if (guid == nullptr || interface == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    for (const auto& record : active->handles) {
        if (void** found = find_protocol(record.get(), *guid)) {
            *interface = *found;
            return done(EFI_SUCCESS);
        }
    }
    return done(EFI_NOT_FOUND);
}

}  // namespace fake_firmware_detail
