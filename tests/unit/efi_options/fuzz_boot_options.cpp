// libFuzzer target: the input is the image's load options as the firmware
// hands them over (LoadOptionsSize bytes, odd sizes included), in a buffer
// of exactly that size. Each run converts them into the command line,
// applies it, and then feeds the command line to the number and graphics
// parsers too; the input bytes are also applied as an 8-bit line. The sanitizers catch any access outside a buffer; the
// checks below catch results outside their contracts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_options.h"
#include "command_line.h"
#include "fake_boot_pool.h"
#include "fake_console.h"
#include "framebuffer_option.h"
#include "option_globals.h"
#include "option_state.h"
#include "option_values.h"
#include "stub_globals.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool is_flag(uint8_t value) {
    return value == 0 || value == 1;
}

// The number parsers on text that the command line offers, with an array
// of exactly n words (one for n = 0).
void parse_numbers(const char* text, uint32_t n) {
    std::vector<int32_t> values(n == 0 ? 1 : n);
    const char* end = take_int_list(text, n, values.data());
    require(end >= text && end <= text + std::strlen(text));
    require(values[0] >= 0 && (n == 0 || static_cast<uint32_t>(values[0]) < n));

    const char* size_end = nullptr;
    parse_size_with_suffix(text, &size_end);
    require(size_end >= text && size_end <= text + std::strlen(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fake_console console;
    static fake_boot_pool pool;
    install_fake_console(&console);
    install_fake_boot_pool(&pool, &console.system_table);
    reset_option_globals();

    // No spare bytes after the options: a read past them is a fault.
    uint8_t* options = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    std::memcpy(options, data, size);
    EFI_LOADED_IMAGE_PROTOCOL image{};
    image.LoadOptions = size == 0 ? nullptr : options;
    image.LoadOptionsSize = static_cast<UINT32>(size);

    int32_t length = -1;
    char* command_line = load_options_to_command_line(&image, &length);
    require(command_line != nullptr);
    require(length >= 1 && length <= 1024);
    require(pool.allocations.size() == 1 && pool.allocations[0].size == static_cast<UINTN>(length));
    require(std::strlen(command_line) < static_cast<size_t>(length));

    const std::vector<char> before(command_line, command_line + length);
    require(apply_boot_options(command_line) == EFI_SUCCESS);
    require(std::memcmp(before.data(), command_line, before.size()) == 0);
    require(pool.allocations.size() == 2 && pool.allocations[1].freed);
    require(pool.allocations[1].size == std::strlen(command_line) + 1);

    require(log_threshold == 7 || log_threshold == 4 || log_threshold == 10);
    require(no_randomize == 1 && is_flag(skip_initrd) && is_flag(no_chunking) &&
            is_flag(keep_physical_map) && is_flag(stop_pci_dma) && efi_option_flag == 0);
    require(framebuffer_request.request_kind <= REQUEST_LIST_MODES);

    // The command line as a graphics value and as number lists.
    parse_framebuffer_option(command_line);
    require(framebuffer_request.request_kind <= REQUEST_LIST_MODES);
    parse_numbers(command_line, size == 0 ? 0 : data[0] % 8);

    // The same bytes as an 8-bit line, which reaches byte sequences that
    // no conversion from UTF-16 produces.
    char* raw_line = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(raw_line, data, size);
    raw_line[size] = 0;
    require(apply_boot_options(raw_line) == EFI_SUCCESS);
    require(pool.allocations.size() == 3 && pool.allocations[2].freed);
    require(std::memcmp(raw_line, data, size) == 0);
    parse_framebuffer_option(raw_line);
    require(framebuffer_request.request_kind <= REQUEST_LIST_MODES);
    std::free(raw_line);

    require(pool_guards_intact(pool));
    require(pool.stray_frees.empty());
    console.system_table.BootServices->FreePool(command_line);
    require(release_fake_boot_pool(&pool));
    remove_fake_console();
    std::free(options);
    return 0;
}
