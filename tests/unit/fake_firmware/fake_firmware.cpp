// The fake firmware's construction, its call log and fault injection, and
// the test-side interface of fake_firmware.h.
#include "fake_firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_firmware_internal.h"

namespace fake_firmware_detail {

// Builds the one active fake, routes every service call through a common log and fault check, and
// lets a test prepare and inspect the state behind the services. The constructor points the global
// active at the object's state, which the context-free service functions then work on. A service
// first calls refused(), which appends a log entry and may end the call, and otherwise finishes
// with done(), which fills in that entry's status. The test-side methods use state_ directly, so
// they are neither logged nor subject to faults, and they keep working after the exit from boot
// services.
bool same_guid(const EFI_GUID& left, const EFI_GUID& right) {
    return std::memcmp(&left, &right, sizeof left) == 0;
}

// The end is exclusive: one page at 0x10000000 ends at 0x10001000, where an adjoining descriptor
// would start.
uint64_t end_of(const EFI_MEMORY_DESCRIPTOR& descriptor) {
    return descriptor.PhysicalStart + descriptor.NumberOfPages * PAGE;
}

bool valid_allocation_type(EFI_MEMORY_TYPE type) {
    // Types from 0x70000000 up are left to OEMs and OS loaders by UEFI and are accepted; the gap
    // between the defined types and that range is not.
    if (type >= EfiMaxMemoryType && type < 0x70000000u) {
        return false;
    }
    return type != EfiConventionalMemory && type != EfiPersistentMemory &&
           type != EfiUnacceptedMemoryType;
}

fake_firmware_state* active = nullptr;

// These services stay usable after ExitBootServices. The console calls are absent on purpose of
// the rule in refused(), which turns away whatever is not named here.
bool is_runtime_service(fake_service service) {
    return service == fake_service::GetVariable || service == fake_service::SetVirtualAddressMap;
}

bool refused(fake_service service, std::initializer_list<uint64_t> args, EFI_STATUS* status) {
    fake_firmware_state& s = *active;
    // The hook runs before the call is logged, so calls() does not show the current call yet. A
    // service called from the hook gets its own entry ahead of this one.
    if (s.hook) {
        s.hook(service);
    }
    fake_call call{service, {0, 0, 0, 0}, EFI_SUCCESS};
    // At most four arguments are kept; unused places stay zero.
    std::copy(args.begin(), args.begin() + std::min<size_t>(args.size(), 4), call.args);
    s.calls.push_back(call);

    // This test comes before the faults, so after the exit a boot service returns EFI_UNSUPPORTED
    // even if a fault was set for that call. The entry stays in the log either way.
    if (s.exited && !is_runtime_service(service)) {
        ++s.after_exit;
        *status = s.calls.back().status = EFI_UNSUPPORTED;
        return true;
    }
    // The current call is already in the log, so both counts start at 1 for the first call,
    // matching the numbering of fail_call().
    const unsigned overall = static_cast<unsigned>(s.calls.size());
    unsigned of_service = 0;
    for (const fake_call& logged : s.calls) {
        of_service += logged.service == service ? 1 : 0;
    }
    for (const injected_fault& fault : s.faults) {
        // Index 0 means the fault is for another service. With AllocatePages, FreePages,
        // AllocatePages logged, the last call has index 3 for a fault on any and index 2 for one
        // on AllocatePages. The first matching fault in the list wins.
        const unsigned index = fault.service == fake_service::any ? overall
                               : fault.service == service      ? of_service
                                                               : 0;
        if (index != 0 && index >= fault.first && index <= fault.last) {
            *status = s.calls.back().status = fault.status;
            return true;
        }
    }
    return false;
}

EFI_STATUS done(EFI_STATUS status) {
    // The status goes to the newest entry, so a service must not call another logged service
    // between refused() and done().
    active->calls.back().status = status;
    return status;
}

}  // namespace fake_firmware_detail

using namespace fake_firmware_detail;

const char* fake_service_name(fake_service service) {
    // The names are indexed by the enumerator's value and must stay in the order of fake_service;
    // a new service needs its name at the same position.
    static const char* const names[] = {
        "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
        "CreateEvent", "SetTimer", "WaitForEvent", "CloseEvent", "HandleProtocol",
        "LocateHandle", "LocateDevicePath", "InstallConfigurationTable", "ExitBootServices",
        "Stall", "DisconnectController", "LocateProtocol", "GetVariable",
        "SetVirtualAddressMap", "OutputString", "ReadKeyStroke", "any"};
    return names[static_cast<int>(service)];
}

fake_firmware::fake_firmware() : state_(std::make_unique<fake_firmware_state>()) {
    // The check comes before active is overwritten, since the services could not tell two fakes
    // apart.
    if (active != nullptr) {
        std::fprintf(stderr, "fake_firmware: only one fake may be active at a time\n");
        std::abort();
    }
    map_window();
    active = state_.get();
    fake_firmware_state& s = *state_;

    // Zeroing leaves every service that is not assigned below as a null pointer.
    std::memset(&s.boot, 0, sizeof s.boot);
    s.boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
    s.boot.Hdr.HeaderSize = sizeof s.boot;
    s.boot.AllocatePages = fake_allocate_pages;
    s.boot.FreePages = fake_free_pages;
    s.boot.GetMemoryMap = fake_get_memory_map;
    s.boot.AllocatePool = fake_allocate_pool;
    s.boot.FreePool = fake_free_pool;
    s.boot.CreateEvent = fake_create_event;
    s.boot.SetTimer = fake_set_timer;
    s.boot.WaitForEvent = fake_wait_for_event;
    s.boot.CloseEvent = fake_close_event;
    s.boot.HandleProtocol = fake_handle_protocol;
    s.boot.LocateHandle = fake_locate_handle;
    s.boot.LocateDevicePath = fake_locate_device_path;
    s.boot.InstallConfigurationTable = fake_install_configuration_table;
    s.boot.ExitBootServices = fake_exit_boot_services;
    s.boot.Stall = fake_stall;
    s.boot.DisconnectController = fake_disconnect_controller;
    s.boot.LocateProtocol = fake_locate_protocol;

    std::memset(&s.runtime, 0, sizeof s.runtime);
    s.runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
    s.runtime.Hdr.HeaderSize = sizeof s.runtime;
    s.runtime.GetVariable = fake_get_variable;
    s.runtime.SetVirtualAddressMap = fake_set_virtual_address_map;

    std::memset(&s.con_out_mode, 0, sizeof s.con_out_mode);
    std::memset(&s.con_out, 0, sizeof s.con_out);
    s.con_out.OutputString = fake_output_string;
    s.con_out.Mode = &s.con_out_mode;
    std::memset(&s.con_in, 0, sizeof s.con_in);
    s.con_in.ReadKeyStroke = fake_read_key_stroke;
    // This is the address that find_event() and the wait recognise as the key event.
    s.con_in.WaitForKey = &s.key_event;

    std::memset(&s.system, 0, sizeof s.system);
    s.system.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    s.system.Hdr.HeaderSize = sizeof s.system;
    // The table points into the state itself, which lives on the heap and keeps its address for
    // the life of the fake.
    s.system.FirmwareVendor = reinterpret_cast<CHAR16*>(&s.vendor[0]);
    s.system.ConIn = &s.con_in;
    s.system.ConOut = &s.con_out;
    // Error output shares the console object with ConOut, so its text is collected in the same
    // place.
    s.system.StdErr = &s.con_out;
    s.system.RuntimeServices = &s.runtime;
    s.system.BootServices = &s.boot;
    refresh_tables();

    // The whole window is 0x0f000000 / 4096 = 61440 pages.
    add_region(EfiConventionalMemory, FAKE_MEMORY_BASE, FAKE_MEMORY_SIZE / PAGE);
}

fake_firmware::~fake_firmware() {
    // Pool blocks still live at the end belong to the host heap and are released here; clearing
    // active afterwards allows the next fake to be constructed.
    for (const pool_record& record : state_->pools) {
        std::free(record.block);
    }
    active = nullptr;
}

EFI_SYSTEM_TABLE* fake_firmware::system_table() {
    return &state_->system;
}

// Only the descriptors go: the records of allocated pages and the map key are kept.
void fake_firmware::clear_memory_map() {
    state_->map.clear();
}

// The region is appended without a check for overlap or alignment, and the map key stays the same;
// call change_map_key() if a key read earlier has to become stale.
void fake_firmware::add_region(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages,
                               uint64_t attribute) {
    EFI_MEMORY_DESCRIPTOR descriptor{};
    descriptor.Type = type;
    descriptor.PhysicalStart = start;
    descriptor.NumberOfPages = pages;
    descriptor.Attribute = attribute;
    state_->map.push_back(descriptor);
}

void fake_firmware::set_descriptor_size(UINTN size) {
    if (size < sizeof(EFI_MEMORY_DESCRIPTOR)) {
        std::fprintf(stderr, "fake_firmware: descriptor size %u is below the record's\n", size);
        std::abort();
    }
    state_->descriptor_size = size;
}

std::vector<EFI_MEMORY_DESCRIPTOR> fake_firmware::memory_map() const {
    return state_->map;
}

UINTN fake_firmware::map_key() const {
    return state_->key;
}

void fake_firmware::change_map_key() {
    ++state_->key;
}

void fake_firmware::fail_call(fake_service service, unsigned nth, EFI_STATUS status,
                              unsigned times) {
    // The range is inclusive: nth 2 with times 3 stores 2 to 4.
    state_->faults.push_back({service, nth, nth + times - 1, status});
}

void fake_firmware::on_call(std::function<void(fake_service)> hook) {
    state_->hook = std::move(hook);
}

const std::vector<fake_call>& fake_firmware::calls() const {
    // The reference is to the live log, so pointers to its elements can go stale when another
    // service call is logged.
    return state_->calls;
}

unsigned fake_firmware::count_calls(fake_service service) const {
    unsigned count = 0;
    for (const fake_call& call : state_->calls) {
        // Refused calls count as well, because they are logged before they are refused.
        count += call.service == service || service == fake_service::any ? 1 : 0;
    }
    return count;
}

unsigned fake_firmware::calls_after_exit() const {
    return state_->after_exit;
}

bool fake_firmware::boot_services_exited() const {
    return state_->exited;
}

void fake_firmware::set_owner(const std::string& owner) {
    state_->owner = owner;
}

// Pages come first, then pool blocks. A pool address is a host heap pointer and so need not lie in
// the fake's memory window.
std::vector<fake_allocation> fake_firmware::live_allocations() const {
    std::vector<fake_allocation> live;
    for (const page_record& record : state_->pages) {
        live.push_back({false, record.type, record.start, record.end - record.start, record.owner});
    }
    for (const pool_record& record : state_->pools) {
        live.push_back({true, record.type, reinterpret_cast<uintptr_t>(record.block), record.size,
                        record.owner});
    }
    return live;
}

std::string fake_firmware::describe_live_allocations() const {
    std::string text;
    char line[160];
    for (const fake_allocation& allocation : live_allocations()) {
        std::snprintf(line, sizeof line, "%s %s at 0x%llx, 0x%llx bytes, owner %s\n",
                      allocation.is_pool ? "pool" : "pages", memory_type_name(allocation.type),
                      static_cast<unsigned long long>(allocation.address),
                      static_cast<unsigned long long>(allocation.bytes),
                      allocation.owner.c_str());
        text += line;
    }
    return text.empty() ? "nothing allocated\n" : text;
}

void fake_firmware::install_table(const EFI_GUID& guid, void* table) {
    // The status is dropped, so removing a table that is not installed passes without notice.
    install_table_entry(guid, table);
}

void* fake_firmware::find_table(const EFI_GUID& guid) const {
    for (const EFI_CONFIGURATION_TABLE& entry : state_->tables) {
        if (same_guid(entry.VendorGuid, guid)) {
            return entry.VendorTable;
        }
    }
    return nullptr;
}

EFI_HANDLE fake_firmware::add_handle() {
    // The handle is the record's own address. Holding records through unique_ptr keeps handles
    // valid when the vector grows.
    state_->handles.push_back(std::make_unique<handle_record>());
    return state_->handles.back().get();
}

void fake_firmware::add_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
    handle_record* record = find_handle(handle);
    if (record == nullptr) {
        std::fprintf(stderr, "fake_firmware: add_protocol on an unknown handle\n");
        std::abort();
    }
    // find_protocol gives the address of the stored pointer, so adding the same GUID again
    // replaces the interface instead of leaving two entries.
    if (void** found = find_protocol(record, guid)) {
        *found = interface;
    } else {
        record->protocols.push_back({guid, interface});
    }
}

void fake_firmware::set_device_path(EFI_HANDLE handle, const EFI_DEVICE_PATH_PROTOCOL* path) {
    handle_record* record = find_handle(handle);
    if (record == nullptr) {
        std::fprintf(stderr, "fake_firmware: set_device_path on an unknown handle\n");
        std::abort();
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(path);
    size_t length = 0;
    for (;;) {
        const UINTN node = node_length(bytes + length);
        // A node shorter than its header, above all one of length 0, would keep the walk from
        // advancing properly.
        if (node < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
            std::fprintf(stderr, "fake_firmware: device-path node shorter than its header\n");
            std::abort();
        }
        // The type is read before length moves on, so the end node is still included: a 12-byte
        // node and a 4-byte end node give 16 bytes.
        const bool end = bytes[length] == END_NODE_TYPE;
        length += node;
        if (end) {
            break;
        }
    }
    record->path.assign(bytes, bytes + length);
    // The protocol is installed after the copy because assign() may move the bytes; pointers to
    // the handle's former path are then stale.
    add_protocol(handle, FAKE_DEVICE_PATH_PROTOCOL_GUID, record->path.data());
}

const std::vector<EFI_HANDLE>& fake_firmware::disconnected() const {
    return state_->disconnected;
}

std::string fake_firmware::console_text(bool keep_carriage_returns) const {
    std::string text;
    const std::u16string& units = state_->console;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t code_point = units[i];
        // A surrogate pair becomes one code point: 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 =
        // 0x1f600. The extra step of i skips the second half. A surrogate without its partner is
        // passed on unchanged.
        if (code_point >= 0xd800 && code_point < 0xdc00 && i + 1 < units.size() &&
            units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
            code_point = 0x10000 + ((code_point - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        }
        if (code_point == '\r' && !keep_carriage_returns) {
            continue;
        }
        append_utf8(text, code_point);
    }
    return text;
}

void fake_firmware::clear_console() {
    state_->console.clear();
}

void fake_firmware::push_key(UINT16 scan_code, CHAR16 unicode_char) {
    // No event flag is set: the wait looks at this queue directly and leaves the key in it.
    state_->keys.push_back({scan_code, unicode_char});
}

uint64_t fake_firmware::elapsed_microseconds() const {
    return state_->elapsed_us;
}

void fake_firmware::set_variable(const std::u16string& name, const EFI_GUID& guid,
                                 UINT32 attributes, const std::vector<uint8_t>& data) {
    for (variable_record& variable : state_->variables) {
        // Name and GUID together identify a variable, so one name may exist under several GUIDs. A
        // match is overwritten in place, and empty data is stored rather than deleting the
        // variable.
        if (variable.name == name && same_guid(variable.guid, guid)) {
            variable.attributes = attributes;
            variable.data = data;
            return;
        }
    }
    state_->variables.push_back({name, guid, attributes, data});
}

const std::vector<uint8_t>& fake_firmware::virtual_map() const {
    return state_->virtual_map;
}

UINTN fake_firmware::virtual_map_descriptor_size() const {
    return state_->virtual_descriptor_size;
}

UINT32 fake_firmware::virtual_map_descriptor_version() const {
    return state_->virtual_descriptor_version;
}

