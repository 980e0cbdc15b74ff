// Internals of the fake firmware shared by its source files: the records
// it keeps, its state, the bookkeeping every service call goes through, and
// the services that the constructor puts into the tables. Not for tests.
#ifndef HALVO_TESTS_FAKE_FIRMWARE_INTERNAL_H
#define HALVO_TESTS_FAKE_FIRMWARE_INTERNAL_H

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_firmware.h"

namespace fake_firmware_detail {


constexpr uint64_t PAGE = 4096;
constexpr UINT8 END_NODE_TYPE = 0x7f;

struct page_record {
    uint64_t start;
    uint64_t end;
    EFI_MEMORY_TYPE type;
    std::string owner;
};

struct pool_record {
    void* block;
    UINTN size;
    EFI_MEMORY_TYPE type;
    std::string owner;
};

struct injected_fault {
    fake_service service;
    unsigned first;
    unsigned last;
    EFI_STATUS status;
};

struct handle_record {
    std::vector<std::pair<EFI_GUID, void*>> protocols;
    std::vector<uint8_t> path;  // the device path, end node included
};

struct event_record {
    bool is_timer;
    bool is_signal;
    bool armed;
    bool periodic;
    uint64_t trigger_100ns;
};

struct variable_record {
    std::u16string name;
    EFI_GUID guid;
    UINT32 attributes;
    std::vector<uint8_t> data;
};

}  // namespace fake_firmware_detail

struct fake_firmware_state {
    using page_record = fake_firmware_detail::page_record;
    using pool_record = fake_firmware_detail::pool_record;
    using injected_fault = fake_firmware_detail::injected_fault;
    using handle_record = fake_firmware_detail::handle_record;
    using event_record = fake_firmware_detail::event_record;
    using variable_record = fake_firmware_detail::variable_record;

    EFI_SYSTEM_TABLE system;
    EFI_BOOT_SERVICES boot;
    EFI_RUNTIME_SERVICES runtime;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
    SIMPLE_TEXT_OUTPUT_MODE con_out_mode;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in;
    std::u16string vendor = u"Halvo fake firmware";

    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    UINTN descriptor_size = 48;
    UINTN key = 1;
    std::vector<page_record> pages;
    std::vector<pool_record> pools;
    std::string owner = "test";

    std::vector<fake_call> calls;
    std::vector<injected_fault> faults;
    std::function<void(fake_service)> hook;
    bool exited = false;
    unsigned after_exit = 0;

    std::vector<EFI_CONFIGURATION_TABLE> tables;
    std::vector<std::unique_ptr<handle_record>> handles;
    std::vector<EFI_HANDLE> disconnected;

    std::u16string console;
    std::deque<EFI_INPUT_KEY> keys;
    event_record key_event{false, false, false, false, 0};
    std::vector<std::unique_ptr<event_record>> events;
    uint64_t elapsed_us = 0;

    std::vector<variable_record> variables;
    bool virtual_map_set = false;
    std::vector<uint8_t> virtual_map;
    UINTN virtual_descriptor_size = 0;
    UINT32 virtual_descriptor_version = 0;
};

namespace fake_firmware_detail {

// The fake that the services work on; null when none exists.
extern fake_firmware_state* active;

bool same_guid(const EFI_GUID& left, const EFI_GUID& right);
uint64_t end_of(const EFI_MEMORY_DESCRIPTOR& descriptor);
bool valid_allocation_type(EFI_MEMORY_TYPE type);

// Logs a call and decides whether it fails before doing anything: true,
// with *status set, when an injected fault or the exit from boot services
// ends it. done() records the status of a call that went ahead.
bool refused(fake_service service, std::initializer_list<uint64_t> args, EFI_STATUS* status);
EFI_STATUS done(EFI_STATUS status);

// Memory (fake_memory_services.cpp).
void map_window();
const char* memory_type_name(EFI_MEMORY_TYPE type);
EFI_STATUS fake_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                               EFI_PHYSICAL_ADDRESS* memory);
EFI_STATUS fake_free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
EFI_STATUS fake_get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                               UINTN* descriptor_size, UINT32* descriptor_version);
EFI_STATUS fake_allocate_pool(EFI_MEMORY_TYPE pool_type, UINTN size, void** buffer);
EFI_STATUS fake_free_pool(void* buffer);

// Events and time (fake_event_services.cpp).
EFI_STATUS fake_create_event(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY, void*, EFI_EVENT* event);
EFI_STATUS fake_set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time);
EFI_STATUS fake_wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index);
EFI_STATUS fake_close_event(EFI_EVENT event);
EFI_STATUS fake_stall(UINTN microseconds);

// Handles, protocols, device paths and configuration tables
// (fake_protocol_services.cpp).
handle_record* find_handle(EFI_HANDLE handle);
void** find_protocol(handle_record* record, const EFI_GUID& guid);
UINTN node_length(const uint8_t* node);
void refresh_tables();
EFI_STATUS install_table_entry(const EFI_GUID& guid, void* table);
EFI_STATUS fake_handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface);
EFI_STATUS fake_locate_handle(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID* guid, void*,
                              UINTN* buffer_size, EFI_HANDLE* buffer);
EFI_STATUS fake_locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                   EFI_HANDLE* device);
EFI_STATUS fake_install_configuration_table(const EFI_GUID* guid, void* table);
EFI_STATUS fake_disconnect_controller(EFI_HANDLE controller, EFI_HANDLE, EFI_HANDLE);
EFI_STATUS fake_locate_protocol(const EFI_GUID* guid, void*, void** interface);

// The exit from boot services and the runtime services
// (fake_runtime_services.cpp).
EFI_STATUS fake_exit_boot_services(EFI_HANDLE image_handle, UINTN map_key);
EFI_STATUS fake_get_variable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                             UINTN* data_size, void* data);
EFI_STATUS fake_set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                        EFI_MEMORY_DESCRIPTOR* map);

// Console (fake_console_services.cpp).
EFI_STATUS fake_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text);
EFI_STATUS fake_read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key);
void append_utf8(std::string& out, uint32_t code_point);

}  // namespace fake_firmware_detail

#endif
