// Random-format test of format_to_buffer, built with AddressSanitizer and
// UndefinedBehaviorSanitizer. For random formats, arguments and sizes it
// checks what must hold for any of them:
// - nothing is stored at or past size (each buffer is an allocation of
//   exactly size bytes, so the sanitizer sees any such store) and, inside
//   the buffer, nothing after the terminator's place;
// - the stored text is terminated at min(result, size - 1);
// - the result is the same whatever the size, and size 0 touches nothing;
// - what is stored agrees with the complete output, except that a
//   multibyte character cut by the buffer's end is replaced by a 0 byte,
//   so that (checked where all such characters come from UTF-16 text) a
//   cut output never ends in part of a UTF-8 sequence.
//
// Usage: efi_stub_format_fuzz [seconds [seed]]  (default: 3 seconds,
// seed from the clock; the seed is printed so that a failure can be
// repeated).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "formatted_output.h"

// The arguments are passed as a row of 32-bit words and read back by the
// formatter as ints, pointers and 64-bit pairs. That holds for the 32-bit
// x86 calling convention, in which every variadic argument takes 4-byte
// stack slots without padding.
static_assert(sizeof(void*) == 4, "the fuzz test is built for the 32-bit host only");

namespace {

constexpr int ARGUMENT_WORDS = 24;
constexpr uint32_t LARGE_SIZE = 8192;
constexpr unsigned char FILL = 0xa5;

struct fuzz_case {
    std::string format;
    uint32_t words[ARGUMENT_WORDS];
    // Every byte from 0x80 up comes from UTF-16 text: no 8-bit text or
    // character arguments and only ASCII in the format.
    bool utf16_only;
};

const char* const EIGHT_BIT_TEXTS[] = {"", "a", "hello, world", "\xc3\xa9t\xc3\xa9", "\xff\x80 raw"};
const std::u16string UTF16_TEXTS[] = {
    u"",
    u"plain",
    u"\u00e9\u00e9\u20ac",
    u"\U0001F600x\U0001F600",
    {0xd800, 'A', 0xdc00, 0xd83d},
    {0x7f, 0x80, 0x7ff, 0x800, 0xffff},
};

int32_t run(const fuzz_case& c, char* buffer, uint32_t size) {
    const uint32_t* w = c.words;
    return format_string(buffer, size, c.format.c_str(), w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                         w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15], w[16], w[17],
                         w[18], w[19], w[20], w[21], w[22], w[23]);
}

uint32_t pointer_word(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Builds a random format and the argument words its directives take.
fuzz_case make_case(std::mt19937& random) {
    fuzz_case c;
    std::memset(c.words, 0, sizeof c.words);
    c.utf16_only = random() % 3 == 0;
    int used = 0;
    auto take = [&](uint32_t word) {
        if (used < ARGUMENT_WORDS) c.words[used++] = word;
    };
    auto random_word = [&]() -> uint32_t {
        switch (random() % 4) {
        case 0: return random() % 200;
        case 1: return 0x80000000u;
        case 2: return 0xffffffffu - random() % 3;
        default: return random();
        }
    };

    const int pieces = 1 + static_cast<int>(random() % 8);
    for (int piece = 0; piece < pieces && used < ARGUMENT_WORDS - 4; ++piece) {
        switch (random() % 6) {
        case 0:
            c.format += c.utf16_only ? "text" : "text\xc3\xa9";
            continue;
        case 1:
            c.format += "%%";
            continue;
        default:
            break;
        }
        c.format += '%';
        const char flags[] = "-+ #0";
        for (unsigned i = random() % 4; i > 0; --i) c.format += flags[random() % 5];
        switch (random() % 4) {
        case 0: c.format += std::to_string(random() % 40); break;
        case 1:
            c.format += '*';
            take(static_cast<uint32_t>(static_cast<int32_t>(random() % 81) - 40));
            break;
        default: break;
        }
        switch (random() % 5) {
        case 0: c.format += '.'; break;
        case 1: c.format += "." + std::to_string(random() % 40); break;
        case 2:
            c.format += ".*";
            take(static_cast<uint32_t>(static_cast<int32_t>(random() % 61) - 20));
            break;
        default: break;
        }
        const char* const qualifiers[] = {"", "", "hh", "h", "l", "ll"};
        std::string qualifier = qualifiers[random() % 6];
        // Mostly supported conversions, sometimes one that ends the output.
        const char conversions[] = "cdiopsuxXcsdx";
        const char unsupported[] = "nfezjtLq%h";
        const char conversion = random() % 12 ? conversions[random() % 13] : unsupported[random() % 10];
        if (c.utf16_only && (conversion == 'c' || conversion == 's')) {
            qualifier = "l";
        }
        c.format += qualifier;
        c.format += conversion;
        switch (conversion) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            take(random_word());
            if (qualifier == "ll") take(random_word());
            break;
        case 'p': case 'c':
            take(random_word());
            break;
        case 's':
            if (random() % 8 == 0) {
                take(0);
            } else if (qualifier == "l") {
                take(pointer_word(UTF16_TEXTS[random() % 6].c_str()));
            } else {
                take(pointer_word(EIGHT_BIT_TEXTS[random() % 5]));
            }
            break;
        default:
            break;  // the output ends here; no argument is read
        }
    }
    return c;
}

std::string printable(const std::string& text) {
    std::string shown;
    for (unsigned char byte : text) {
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        }
    }
    return shown;
}

bool fail(const fuzz_case& c, uint32_t size, const char* what) {
    std::fprintf(stderr, "FAIL: %s\n  format \"%s\", size %u\n", what, printable(c.format).c_str(), size);
    return false;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// Whether text[0 .. length) ends before all continuation bytes of its
// last lead byte. Text whose bytes from 0x80 up all come from UTF-16
// arguments consists of whole sequences, so a partial one there is a
// sequence cut by the buffer's end.
bool ends_inside_a_sequence(const char* text, uint32_t length) {
    uint32_t needed = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (is_continuation(byte) && needed > 0) {
            --needed;
        } else {
            needed = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : byte >= 0xc0 ? 1 : 0;
        }
    }
    return needed != 0;
}

bool check_case(const fuzz_case& c, std::mt19937& random) {
    // The complete output.
    std::vector<char> full(LARGE_SIZE);
    const int32_t length = run(c, full.data(), LARGE_SIZE);
    if (length < 0 || static_cast<uint32_t>(length) >= LARGE_SIZE) {
        return fail(c, LARGE_SIZE, "result out of range for the bounded widths used");
    }
    if (full[length] != 0) {
        return fail(c, LARGE_SIZE, "complete output not terminated");
    }

    // Size 0: an allocation of no bytes, so any store is caught.
    char* nothing = static_cast<char*>(std::malloc(0));
    const int32_t length_at_zero = run(c, nothing, 0);
    std::free(nothing);
    if (length_at_zero != length) {
        return fail(c, 0, "result differs with size 0");
    }

    std::vector<uint32_t> sizes = {1, 2, 3, 4, 5, static_cast<uint32_t>(length),
                                   static_cast<uint32_t>(length) + 1, static_cast<uint32_t>(length) + 2};
    for (int i = 0; i < 4; ++i) sizes.push_back(1 + random() % (static_cast<uint32_t>(length) + 3));

    for (uint32_t size : sizes) {
        if (size == 0) continue;
        char* buffer = static_cast<char*>(std::malloc(size));
        std::memset(buffer, FILL, size);
        const int32_t cut_length = run(c, buffer, size);
        bool good = true;
        const uint32_t end = static_cast<uint32_t>(length) < size ? static_cast<uint32_t>(length) : size - 1;
        if (cut_length != length) {
            good = fail(c, size, "result differs with the size");
        } else if (buffer[end] != 0) {
            good = fail(c, size, "not terminated at min(result, size - 1)");
        } else {
            for (uint32_t i = end + 1; i < size && good; ++i) {
                if (static_cast<unsigned char>(buffer[i]) != FILL) {
                    good = fail(c, size, "stored after the terminator's place");
                }
            }
            for (uint32_t i = 0; i < end && good; ++i) {
                const unsigned char stored = static_cast<unsigned char>(buffer[i]);
                const unsigned char wanted = static_cast<unsigned char>(full[i]);
                if (stored == wanted) continue;
                // Only a cut multibyte character may differ: a 0 at its
                // lead byte, its continuation bytes left as they were.
                const bool replaced_lead = stored == 0 && wanted >= 0xc0;
                const bool left_continuation = stored == FILL && is_continuation(wanted);
                if (!replaced_lead && !left_continuation) {
                    good = fail(c, size, "stored byte differs from the complete output");
                }
            }
            if (good && c.utf16_only && ends_inside_a_sequence(buffer, end)) {
                good = fail(c, size, "a cut output ends in part of a UTF-8 sequence");
            }
        }
        std::free(buffer);
        if (!good) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0))
                                   : static_cast<unsigned>(std::time(nullptr));
    std::printf("format fuzz: seed %u, %.1f seconds\n", seed, seconds);
    std::mt19937 random(seed);

    const std::clock_t start = std::clock();
    unsigned long cases = 0;
    while (static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC < seconds) {
        for (int i = 0; i < 100; ++i, ++cases) {
            const fuzz_case c = make_case(random);
            if (!check_case(c, random)) {
                std::printf("format fuzz: failed after %lu cases (seed %u)\n", cases, seed);
                return 1;
            }
        }
    }
    std::printf("format fuzz: %lu cases passed\n", cases);
    return 0;
}
