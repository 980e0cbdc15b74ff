// Read access to a linked 32-bit little-endian ARM ELF file: its symbols and
// the words that its sections hold at given link addresses.
#ifndef HALVO_TESTS_ELF_IMAGE_H
#define HALVO_TESTS_ELF_IMAGE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct elf_section {
    uint32_t address;
    uint32_t size;
    uint32_t file_offset;
    bool has_bytes;  // false for NOBITS sections
};

struct elf_image {
    std::vector<uint8_t> bytes;
    std::vector<elf_section> sections;
    std::map<std::string, uint32_t> symbols;    // name -> value
    std::multimap<uint32_t, std::string> names; // value -> names
    std::map<std::string, bool> is_function;    // name -> STT_FUNC
};

// Loads the file; an empty optional (with the reason in *error) if it is not
// a readable ELF32 little-endian file with a symbol table.
std::optional<elf_image> load_elf_image(const std::string& path, std::string* error);

// The word at a link address inside a section with file bytes.
std::optional<uint32_t> word_at(const elf_image& image, uint32_t address);

// The name of the symbol with this value: a function symbol if there is
// one, else any other name but assembler-local labels; empty if none.
std::string symbol_at(const elf_image& image, uint32_t address);

#endif
