# Build of the boot image.  Normally driven by tools/build-image:
#
#   make image IMAGE_KERNEL=path/to/kernel IMAGE_WORK=build/images/NAME
#
# builds the boot program once (build/target/) and, per kernel, the payload,
# the link, the checks and IMAGE_WORK/image.bin.

BUILD ?= build
T := $(BUILD)/target
# fetched once for every build tree
DEPS := build/deps
CROSS ?= arm-none-eabi-

CC := $(CROSS)gcc
CXX := $(CROSS)g++
LD := $(CROSS)ld
OBJCOPY := $(CROSS)objcopy
PYTHON ?= python3

# Subsystem 1 (decompressor, run-time routines, XZ, libfdt): ARMv4, the
# oldest architecture the compiler targets, A32 only.  Globals are reached
# through the global-offset table, which the start-up code fixes up.
# Unaligned accesses fault on ARMv7 with the MMU off.
ARCH_DECOMPRESSOR := -marm -march=armv4 -mno-unaligned-access -mfloat-abi=soft
# Subsystem 2 (EFI stub): runs only under UEFI, on ARMv7.  Hidden
# visibility makes every data access PC-relative, and zero-initialised
# globals stay in initialised data: the stub has no zero-initialised area.
ARCH_EFI_STUB := -marm -march=armv7-a -mno-unaligned-access -mfloat-abi=soft \
	-fvisibility=hidden -fno-zero-initialized-in-bss

COMMON_FLAGS := -ffreestanding -fpic -Os -fno-short-enums -ffunction-sections -fdata-sections \
	-fno-common -fno-stack-protector -fno-unwind-tables \
	-fno-asynchronous-unwind-tables -MMD -MP
INCLUDES := -Idecompressor -Idecompressor/runtime/include -I$(DEPS)/xz \
	-I$(DEPS)/libfdt/include -Iefi_stub
CXX_ONLY := -std=gnu++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics \
	-fno-use-cxa-atexit
WARNINGS := -Wall -Wextra

DECOMPRESSOR_CXXFLAGS := $(ARCH_DECOMPRESSOR) $(COMMON_FLAGS) $(CXX_ONLY) $(WARNINGS) $(INCLUDES)
RUNTIME_CXXFLAGS := $(DECOMPRESSOR_CXXFLAGS) -fno-builtin -fno-tree-loop-distribute-patterns \
	-fno-strict-aliasing
EFI_STUB_CXXFLAGS := $(ARCH_EFI_STUB) $(COMMON_FLAGS) $(CXX_ONLY) $(WARNINGS) $(INCLUDES)
# The libraries are called, not changed: their own warnings are theirs.
# -fwrapv: libfdt's offset sums can overflow a signed int on a corrupt tree
# before its bounds checks refuse them; wrapping keeps those checks sound.
LIBRARY_CFLAGS := $(ARCH_DECOMPRESSOR) $(COMMON_FLAGS) -fwrapv -std=gnu11 -w $(INCLUDES)
# The LZMA2 decoder, the ARM branch filter and the CRC32 of the checks run
# over every unpacked byte and set the boot time: they are built for speed,
# not size (-O2 alone makes the decoder slower than -Os; -O3 with unrolled
# loops makes it faster).  The stream parser runs a few times per stream and
# stays small.  tests/unit/CMakeLists.txt builds the host copy at the same
# optimisation level.
# Tuning for StrongARM, an ARMv4 core, changes no instruction set; the
# default tuning turns the range decoder's rare branches (a new input byte
# for about one bit in ten) into conditional instructions run for every bit.
# Scheduling before register allocation lengthens live ranges in the
# decoder's register-hungry loops until values spill to the stack.  Global
# common-subexpression elimination shares the symbol's shift between the
# two outcomes of a decoded bit and pays a register move for it in each.
XZ_SPEED_SOURCES := xz_dec_lzma2 xz_dec_bcj
XZ_SPEED_FLAGS := -O3 -funroll-loops -mtune=strongarm -fno-schedule-insns -fno-gcse
CRC32_SPEED_FLAGS := -O2 -funroll-loops
ASFLAGS := $(ARCH_DECOMPRESSOR) -MMD -MP -Idecompressor -Iimage

DEPS_STAMP := $(DEPS)/.complete

DECOMPRESSOR_ASM := $(wildcard decompressor/*.S decompressor/runtime/*.S)
DECOMPRESSOR_CXX := $(wildcard decompressor/*.cpp)
RUNTIME_CXX := $(wildcard decompressor/runtime/*.cpp)
EFI_STUB_CXX := $(wildcard efi_stub/*.cpp)

BOOT_OBJECTS := $(DECOMPRESSOR_ASM:%.S=$(T)/%.o) $(DECOMPRESSOR_CXX:%.cpp=$(T)/%.o) \
	$(RUNTIME_CXX:%.cpp=$(T)/%.o) $(EFI_STUB_CXX:%.cpp=$(T)/%.o) \
	$(T)/image/boot_header.o
XZ_LIBRARY := $(T)/deps/libxz.a
FDT_LIBRARY := $(T)/deps/libfdt.a
LINKER_SCRIPT := $(T)/image/image.ld

# Checks on single objects that the EFI stub adds (see efi_stub/build.mk).
EFI_STUB_CHECKS :=
-include efi_stub/build.mk

.PHONY: all boot-program image clean
all: boot-program
boot-program: $(BOOT_OBJECTS) $(XZ_LIBRARY) $(FDT_LIBRARY) $(LINKER_SCRIPT) $(EFI_STUB_CHECKS)

# A new or changed patch of XZ Embedded extracts the libraries again.
$(DEPS_STAMP): tools/fetch-deps $(wildcard tools/patches/xz-embedded-*.patch)
	tools/fetch-deps
	touch $@

$(T)/decompressor/runtime/%.o: decompressor/runtime/%.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX) $(RUNTIME_CXXFLAGS) -c $< -o $@
$(T)/decompressor/xz_crc32.o: decompressor/xz_crc32.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX) $(DECOMPRESSOR_CXXFLAGS) $(CRC32_SPEED_FLAGS) -c $< -o $@
$(T)/decompressor/%.o: decompressor/%.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX) $(DECOMPRESSOR_CXXFLAGS) -c $< -o $@
$(T)/efi_stub/%.o: efi_stub/%.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX) $(EFI_STUB_CXXFLAGS) -c $< -o $@
$(T)/%.o: %.S
	@mkdir -p $(@D)
	$(CC) $(ASFLAGS) -c $< -o $@

$(LINKER_SCRIPT): image/image.ld decompressor/boot_constants.h
	@mkdir -p $(@D)
	$(CC) -E -P -x c -Idecompressor $< -o $@

# The library sources appear only once fetch-deps has run, so their lists
# are taken inside the recipes.
$(XZ_LIBRARY): $(DEPS_STAMP) decompressor/xz_config.h decompressor/unaligned_le32.h
	@rm -rf $(T)/deps/xz && mkdir -p $(T)/deps/xz
	for source in $(DEPS)/xz/*.c; do \
		name=$$(basename $${source%.c}); speed=; \
		case " $(XZ_SPEED_SOURCES) " in *" $$name "*) speed="$(XZ_SPEED_FLAGS)" ;; esac; \
		$(CC) $(LIBRARY_CFLAGS) $$speed -c $$source -o $(T)/deps/xz/$$name.o || exit 1; \
	done
	rm -f $@ && $(CROSS)ar rcs $@ $(T)/deps/xz/*.o
$(FDT_LIBRARY): $(DEPS_STAMP) decompressor/runtime/include/string.h
	@rm -rf $(T)/deps/libfdt && mkdir -p $(T)/deps/libfdt
	for source in $(DEPS)/libfdt/src/*.c; do \
		$(CC) $(LIBRARY_CFLAGS) -c $$source -o $(T)/deps/libfdt/$$(basename $${source%.c}).o || exit 1; \
	done
	rm -f $@ && $(CROSS)ar rcs $@ $(T)/deps/libfdt/*.o

# ---- one image around one kernel ------------------------------------------
IMAGE_KERNEL ?=
IMAGE_WORK ?= $(BUILD)/images/default
# A prepared payload stream in place of compressing IMAGE_KERNEL (tests use
# it for damaged or differently encoded streams).
IMAGE_STREAM ?=
LOADER_SIZE_VALUE ?= 0
# Extra objects and linker flags for the link (the build-check tests use
# them to show that the checks refuse faulty objects).
EXTRA_OBJECTS ?=
EXTRA_LDFLAGS ?=
XZ_OPTIONS ?= --format=xz --check=crc32 --arm --lzma2=preset=9e

ifneq ($(IMAGE_STREAM),)
STREAM_FILE := $(IMAGE_STREAM)
else
STREAM_FILE := $(IMAGE_WORK)/payload.xz
endif

image: $(IMAGE_WORK)/image.bin

$(IMAGE_WORK)/payload.xz: $(IMAGE_KERNEL)
	@mkdir -p $(@D)
	xz $(XZ_OPTIONS) --stdout $< > $@

$(IMAGE_WORK)/payload.o: image/payload.S $(STREAM_FILE) $(IMAGE_KERNEL)
	@mkdir -p $(@D)
	$(CC) $(ASFLAGS) -DPAYLOAD_STREAM_FILE='"$(abspath $(STREAM_FILE))"' \
		-DUNPACKED_SIZE=$$(stat -c %s $(IMAGE_KERNEL)) -c $< -o $@

$(IMAGE_WORK)/info_table.o: image/info_table.S decompressor/boot_constants.h
	@mkdir -p $(@D)
	$(CC) $(ASFLAGS) -DLOADER_SIZE_VALUE=$(LOADER_SIZE_VALUE) -c $< -o $@

# The link, with $(1) bytes of placement padding at the end of the file.
link_image = $(LD) -nostdlib -static --no-undefined --gc-sections --emit-relocs $(EXTRA_LDFLAGS) \
	--defsym=__placement_padding=$(1) -T $(LINKER_SCRIPT) -Map=$(IMAGE_WORK)/image.map -o $@.tmp \
	$(BOOT_OBJECTS) $(EXTRA_OBJECTS) $(IMAGE_WORK)/info_table.o $(IMAGE_WORK)/payload.o \
	$(XZ_LIBRARY) $(FDT_LIBRARY)

# Linked once without padding; when the file's end would lie too close below
# a 2 MiB boundary for the memory used past it, once more with the padding
# that tools/placement-padding reads from the first link.
$(IMAGE_WORK)/image.elf: boot-program $(EXTRA_OBJECTS) $(IMAGE_WORK)/payload.o $(IMAGE_WORK)/info_table.o \
		tools/check-relocations tools/placement-padding
	$(call link_image,0)
	padding=$$($(PYTHON) tools/placement-padding $@.tmp) && \
		if [ "$$padding" -ne 0 ]; then $(call link_image,$$padding); fi
	$(PYTHON) tools/check-relocations $@.tmp
	mv $@.tmp $@

$(IMAGE_WORK)/image.bin: $(IMAGE_WORK)/image.elf tools/check-image
	$(OBJCOPY) -O binary $< $@.tmp
	$(PYTHON) tools/check-image $@.tmp --elf $< --kernel-size $$(stat -c %s $(IMAGE_KERNEL))
	mv $@.tmp $@

clean:
	rm -rf $(T) $(BUILD)/images

-include $(shell find $(T) -name '*.d' 2>/dev/null)
