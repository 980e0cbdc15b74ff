/*
 * Reads a whole ELF32 little-endian file into memory, then looks up words and symbol names by
 * address. load_elf_image records the sections and the first usable symbol table; word_at and
 * symbol_at work on the image it returns. Offsets taken from the file are checked against its
 * length before the bytes behind them are read.
 */
#include "elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint8_t STT_FUNC = 2;

// Does no bounds check, so callers check the range first. The top byte is widened before its shift
// because a set bit 7 would otherwise land in the sign bit of an int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b[at] | (b[at + 1] << 8));
}

// The sum is 64-bit, so two large 32-bit fields from the file cannot wrap around and appear to
// fit.
bool fits(const std::vector<uint8_t>& b, uint64_t offset, uint64_t size)
{
    return offset + size <= b.size();
}

}  // namespace

std::optional<elf_image> load_elf_image(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return std::nullopt;
    }
    elf_image image;
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto& b = image.bytes;
    // 52 bytes is the full ELF32 header, which covers the fixed-offset reads below. Bytes 4 and 5
    // select 32-bit and little-endian.
    if (!fits(b, 0, 52) || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0 || b[4] != 1 || b[5] != 1) {
        *error = path + " is not an ELF32 little-endian file";
        return std::nullopt;
    }
    uint32_t shoff = le32(b, 0x20);
    uint16_t shentsize = le16(b, 0x2e);
    uint16_t shnum = le16(b, 0x30);
    if (shentsize < 40 || !fits(b, shoff, uint64_t(shentsize) * shnum)) {
        *error = path + " has no readable section headers";
        return std::nullopt;
    }

    struct raw_section { uint32_t type, address, offset, size, link, entsize; };
    // All headers are collected before symbols are read, because a symbol table names its string
    // table by section index, which may come later.
    std::vector<raw_section> raw;
    for (uint16_t i = 0; i < shnum; ++i) {
        size_t h = shoff + size_t(i) * shentsize;
        raw.push_back({le32(b, h + 4), le32(b, h + 12), le32(b, h + 16), le32(b, h + 20),
                       le32(b, h + 24), le32(b, h + 36)});
        // A NOBITS section occupies addresses but has no bytes in the file, so word_at must pass
        // over it.
        image.sections.push_back({raw.back().address, raw.back().size, raw.back().offset,
                                  raw.back().type != SHT_NOBITS});
    }

    for (const auto& s : raw) {
        // An entry size below 16 is refused; a size of 0 would keep the symbol loop from
        // advancing.
        if (s.type != SHT_SYMTAB || s.entsize < 16 || s.link >= raw.size())
            continue;
        const auto& strtab = raw[s.link];
        if (!fits(b, s.offset, s.size) || !fits(b, strtab.offset, strtab.size))
            break;
        for (uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += s.entsize) {
            uint32_t name = le32(b, at);
            uint32_t value = le32(b, at + 4);
            if (name == 0 || name >= strtab.size)
                continue;
            const char* text = reinterpret_cast<const char*>(b.data() + strtab.offset + name);
            // The length is capped at the end of the string table, in case the last name has no
            // terminator.
            std::string symbol(text, strnlen(text, strtab.size - name));
            image.symbols.emplace(symbol, value);
            image.names.emplace(value, symbol);
            // The low four bits of the info byte hold the symbol type. Each name stored in names
            // gets an entry here, which symbol_at relies on when it calls at().
            image.is_function[symbol] = (b[at + 12] & 0xf) == STT_FUNC;
        }
        return image;
    }
    *error = path + " has no symbol table";
    return std::nullopt;
}

std::optional<uint32_t> word_at(const elf_image& image, uint32_t address)
{
    for (const auto& s : image.sections) {
        // Testing size first keeps s.size - 4 from wrapping. All four bytes must lie inside: a
        // 0x10-byte section at 0x8000 accepts addresses up to 0x800c.
        if (!s.has_bytes || s.size < 4 || address < s.address || address - s.address > s.size - 4)
            continue;
        uint64_t at = uint64_t(s.file_offset) + (address - s.address);
        if (!fits(image.bytes, at, 4))
            return std::nullopt;
        return le32(image.bytes, size_t(at));
    }
    return std::nullopt;
}

// Several symbols may share an address. A function wins at once; otherwise the first name that is
// not local is returned, or an empty string if there is none.
std::string symbol_at(const elf_image& image, uint32_t address)
{
    auto range = image.names.equal_range(address);
    std::string found;
    for (auto it = range.first; it != range.second; ++it) {
        // Assembler-local labels (".L...", "$a", "$d") are not routine names.
        if (it->second.empty() || it->second[0] == '.' || it->second[0] == '$')
            continue;
        if (image.is_function.at(it->second))
            return it->second;
        if (found.empty())
            found = it->second;
    }
    return found;
}
