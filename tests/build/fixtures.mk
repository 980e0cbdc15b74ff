# Compiles the build-check fixtures with the flags of the subsystem they
# pretend to belong to.  Used as `make -f Makefile -f tests/build/fixtures.mk`.
$(T)/fixtures/efi_stub/%.o: tests/build/fixtures/efi_stub/%.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX) $(EFI_STUB_CXXFLAGS) -c $< -o $@
$(T)/fixtures/decompressor/%.o: tests/build/fixtures/decompressor/%.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX) $(DECOMPRESSOR_CXXFLAGS) -c $< -o $@

# A changed copy of one of the boot program's assembly sources, linked in
# place of the original (the build-check tests link damaged start-up code
# with it):  VARIANT_OF=decompressor/startup.S VARIANT=/abs/path/startup.S
VARIANT_OF ?=
VARIANT ?=
ifneq ($(VARIANT),)
VARIANT_REPLACES := $(T)/$(VARIANT_OF:.S=.o)
ifeq ($(filter $(VARIANT_REPLACES),$(BOOT_OBJECTS)),)
$(error VARIANT_OF=$(VARIANT_OF) names no assembly source of the boot program)
endif
VARIANT_OBJECT := $(VARIANT:.S=.o)
# Only the link sees the new list: the boot program is built as always.
BOOT_OBJECTS := $(filter-out $(VARIANT_REPLACES),$(BOOT_OBJECTS)) $(VARIANT_OBJECT)
$(VARIANT_OBJECT): $(VARIANT)
	$(CC) $(ASFLAGS) -c $< -o $@
$(IMAGE_WORK)/image.elf: $(VARIANT_OBJECT)
endif
