# Compiles the build-check fixtures with the flags of the subsystem they
# pretend to belong to.  Used as `make -f Makefile -f tests/build/fixtures.mk`.
$(T)/fixtures/efi_stub/%.o: tests/build/fixtures/efi_stub/%.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX) $(EFI_STUB_CXXFLAGS) -c $< -o $@
$(T)/fixtures/decompressor/%.o: tests/build/fixtures/decompressor/%.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX) $(DECOMPRESSOR_CXXFLAGS) -c $< -o $@
