// Section-map probe: runs copies of the image's build_section_map at chosen
// addresses with chosen destinations, on a board with RAM up to the top of
// the address space, and checks every entry of the table it writes, the
// words around the table and the registers it must keep.  It reports
// through semihosting and exits 0 when every case holds.
#include <stddef.h>
#include <stdint.h>

extern "C" {
struct section_map_call {
    uint32_t destination;
    uint32_t attributes;
    uint32_t routine;
    uint32_t table;           // out: r3
    uint32_t registers_kept;  // out
};
void call_section_map(section_map_call* call);
uint32_t semihosting_call(uint32_t operation, const void* argument);
void probe_main() __attribute__((noreturn));
extern char build_section_map[];
extern char mmu_switch_on[];
}

namespace {

constexpr uint32_t SYS_WRITE0 = 0x04;
constexpr uint32_t SYS_EXIT = 0x18;
constexpr uint32_t EXIT_SUCCESS_REASON = 0x20026;  // ADP_Stopped_ApplicationExit
constexpr uint32_t EXIT_FAILURE_REASON = 0x20024;  // ADP_Stopped_RunTimeErrorUnknown

constexpr uint32_t ENTRIES = 4096;
constexpr uint32_t UNWRITTEN = 0xdeadbeef;

struct probe_case {
    const char* name;
    uint32_t destination;
    uint32_t attributes;
    uint32_t code_at;         // where the routine's copy runs
    uint32_t table;           // expected table address
    uint32_t window_first;    // first cacheable section
    uint32_t window_sections; // 256, or 0 when the window wraps
};

const probe_case CASES[] = {
    {"destination 0x8000 above a 256 MiB-aligned base, pre-ARMv7 attributes",
     0x40008000, 0x1e, 0x48100000, 0x40004000, 0x400, 256},
    {"destination 0x48000 above the base, ARMv7 attributes, code outside the window",
     0x40048000, 0x0e, 0x90000000, 0x40044000, 0x401, 256},
    {"destination not 16 KiB-aligned: table rounded down, below it",
     0x40109000, 0x1e, 0x48100000, 0x40104000, 0x401, 256},
    {"window ending just below 4 GiB includes the top section",
     0xeffc8000, 0x0e, 0x48100000, 0xeffc4000, 0xf00, 256},
    {"window start 0xf0000000: the end wraps, nothing cacheable but the code",
     0xf0008000, 0x1e, 0x48100000, 0xf0004000, 0, 0},
    {"window start above 0xf0000000 (ARMv7 attributes)",
     0xf8008000, 0x0e, 0x48100000, 0xf8004000, 0, 0},
    {"code in the top MiB: its own entry only, nothing past the table",
     0x60008000, 0x1e, 0xfff80000, 0x60004000, 0x600, 256},
};

char line[160];

void write_text(const char* text)
{
    semihosting_call(SYS_WRITE0, text);
}

// Appends text or a hex number to the line at *at.
void put_text(uint32_t* at, const char* text)
{
    while (*text && *at + 1 < sizeof line)
        line[(*at)++] = *text++;
    line[*at] = 0;
}

void put_hex(uint32_t* at, uint32_t value)
{
    char digits[11] = "0x";
    for (int i = 0; i < 8; ++i)
        digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
    digits[10] = 0;
    put_text(at, digits);
}

void report(const char* name, const char* what, uint32_t where, uint32_t got, uint32_t want)
{
    uint32_t at = 0;
    put_text(&at, "FAIL ");
    put_text(&at, name);
    put_text(&at, ": ");
    put_text(&at, what);
    put_text(&at, " ");
    put_hex(&at, where);
    put_text(&at, " = ");
    put_hex(&at, got);
    put_text(&at, ", want ");
    put_hex(&at, want);
    put_text(&at, "\n");
    write_text(line);
}

// The entry that the rules ask for at index i.
uint32_t expected_entry(const probe_case& c, uint32_t i)
{
    uint32_t code_section = c.code_at >> 20;
    if (i == code_section || (code_section < ENTRIES - 1 && i == code_section + 1))
        return (i << 20) | 0xc00 | c.attributes | 0x4;
    bool cacheable = i >= c.window_first && i < c.window_first + c.window_sections;
    return (i << 20) | (cacheable ? 0xc02 | c.attributes : 0xc12);
}

bool run_case(const probe_case& c)
{
    volatile uint32_t* table = reinterpret_cast<volatile uint32_t*>(c.table);
    // Poison the table and one word on either side of it.
    for (int32_t i = -1; i <= int32_t(ENTRIES); ++i)
        table[i] = UNWRITTEN;

    uint32_t size = uint32_t(mmu_switch_on - build_section_map);
    volatile uint32_t* copy = reinterpret_cast<volatile uint32_t*>(c.code_at);
    const uint32_t* source = reinterpret_cast<const uint32_t*>(build_section_map);
    for (uint32_t i = 0; i < size / 4; ++i)
        copy[i] = source[i];

    section_map_call call = {c.destination, c.attributes, c.code_at, 0, 0};
    call_section_map(&call);

    bool ok = true;
    if (call.table != c.table) {
        report(c.name, "returned table address", 0, call.table, c.table);
        ok = false;
    }
    if (!call.registers_kept) {
        report(c.name, "registers r4-r8, r11, r12 kept", 0, 0, 1);
        ok = false;
    }
    if (table[-1] != UNWRITTEN) {
        report(c.name, "word below the table", c.table - 4, table[-1], UNWRITTEN);
        ok = false;
    }
    if (table[ENTRIES] != UNWRITTEN) {
        report(c.name, "word past the table", c.table + 4 * ENTRIES, table[ENTRIES], UNWRITTEN);
        ok = false;
    }
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < ENTRIES; ++i) {
        uint32_t want = expected_entry(c, i);
        if (table[i] != want) {
            if (wrong++ < 4)
                report(c.name, "entry", i, table[i], want);
            ok = false;
        }
    }
    uint32_t at = 0;
    put_text(&at, ok ? "ok   " : "FAIL ");
    put_text(&at, c.name);
    put_text(&at, "\n");
    write_text(line);
    return ok;
}

}  // namespace

void probe_main()
{
    bool ok = true;
    for (const auto& c : CASES)
        ok = run_case(c) && ok;
    semihosting_call(SYS_EXIT, reinterpret_cast<const void*>(ok ? EXIT_SUCCESS_REASON : EXIT_FAILURE_REASON));
    for (;;) {
    }
}
