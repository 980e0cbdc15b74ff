// Writes a made-up kernel image of a given size for the decoder tests.
//
// The bytes are deterministic and look a little like an A32 program: runs
// of instruction words with many BL calls (which the ARM branch filter
// rewrites), text, zero padding and noise, so that the LZMA2 coder uses
// matches, literals and long distances and the filter has work to do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

uint32_t next_random(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

void append_word(std::vector<uint8_t>& out, uint32_t word)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT SIZE\n", argv[0]);
        return 2;
    }
    const size_t size = std::strtoul(argv[2], nullptr, 0);
    std::vector<uint8_t> out;
    uint32_t state = 0x48616c76u;
    static const char text[] = "Halvo test kernel: nothing here runs, it only has to come back intact.\n";

    while (out.size() < size) {
        switch (next_random(state) % 4) {
        case 0:  // code: data-processing words and calls to nearby routines
            for (int i = 0; i < 64; ++i) {
                uint32_t r = next_random(state);
                append_word(out, (r & 3) == 0 ? 0xEB000000u | (r >> 4 & 0x3FFu)
                                              : 0xE0800000u | (r & 0xFFFFFu));
            }
            break;
        case 1:
            out.insert(out.end(), text, text + sizeof(text) - 1);
            break;
        case 2:
            out.insert(out.end(), next_random(state) % 200, 0);
            break;
        default:
            for (int i = next_random(state) % 300; i > 0; --i) {
                out.push_back(static_cast<uint8_t>(next_random(state)));
            }
            break;
        }
    }
    out.resize(size);

    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() ||
        std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
