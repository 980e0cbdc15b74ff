# EFI stub: build checks of the formatter, included by the top-level
# Makefile (which compiles efi_stub/NAME.cpp to
# $(BUILD)/target/efi_stub/NAME.o and makes the image depend on
# $(EFI_STUB_CHECKS)).

# The formatter must contain no division instruction and call no division
# routine: the stub is linked without the compiler's run-time library.
EFI_STUB_NO_DIVISION := formatted_output decimal_digits utf16_text
EFI_STUB_CHECKS += $(EFI_STUB_NO_DIVISION:%=$(BUILD)/checks/efi_stub/%.nodiv)

# The objdump for the check; the cross toolchain's unless set.
EFI_STUB_OBJDUMP ?= $(or $(CROSS),arm-none-eabi-)objdump

$(BUILD)/checks/efi_stub/%.nodiv: $(BUILD)/target/efi_stub/%.o tools/check-no-division
	@mkdir -p $(dir $@)
	OBJDUMP=$(EFI_STUB_OBJDUMP) tools/check-no-division $<
	@touch $@
