"""System-test harness: build the test programs, boot images in QEMU in each
supported way, and read back what the test kernel reported.

    from harness import build_test_kernel, boot_kernel
    run = boot_kernel(build_test_kernel())
    assert run.returncode == 0 and run.reports_agree and run.report.passed

Programs:  build_test_kernel(filler_mib=6), build_test_loader(),
    make_test_kernel_module() (for finish_kernel: a kernel's header sealed)
Boots (each returns a QemuRun; machine/cpu/memory/extra/timeout/icount on all):
    boot_kernel(image, dtb=, append=, initrd=)            QEMU's -kernel
    boot_uboot_legacy(image, env_settings=, stop_when=)   U-Boot, bootdelay=0
    boot_with_loader(image, image_addr, mode=, r0=, r1=, r2=, dtb=, dtb_addr=,
                     flags=, entry=, loader_addr=, block=) the test loader
Arguments only (for run_qemu, halt_probe): machine_args, kernel_args,
    uboot_args, loader_args, raw_load_args
Other: run_qemu(args, timeout, icount, stop_when), halt_probe(args, settle, memory=),
    TEST_BOARD_COMPATIBLE (the "compatible" of hand-written trees),
    dump_dtb(machine, cpu, memory), parse_report(text), uboot_env_flash()
Firmware boots (edk2.py; each returns a QemuRun, stopped as soon as the
firmware regained control from the image):
    boot_edk2_kernel(image, append=, initrd=, devices=, answers=)  EDK2 -kernel
    boot_edk2_disk(files, devices=, shell=, answers=)  FAT disk: BOOT_FILE, or
                      the EFI shell running startup.nsh (startup_script(...))
    boot_uboot_efi(image, bootargs=, machine=)  U-Boot: qfw load + bootefi
    devices: rng_device(), ramfb_device(), pcie_root_port(device), SoftwareTpm
    application_failure(run), FIRMWARE_REGAINED_CONTROL, fat_disk(files),
    disk_args(disk), run_qemu_answering(args, answers=[(regex, text)]),
    plain_text(console output)
Hand-over entry (handover.py): boot_firmware_handover(image, entry_offset,
    tree, mode="svc"|"hyp", mmu_on=, unmasked=) through the test loader;
    START_STATES; loader flags LOADER_FLAG_MMU_ON, LOADER_FLAG_UNMASKED
Xen (xen.py): xen_hypervisor() (fetched by tools/fetch-xen), xen_tree(memory,
    xen_options, dom0=(address, size)), boot_xen(start_args) until Xen stops
    for want of a dom0, xen_console(stdout), boot_xen_dom0(image, memory,
    dom0_memory_mib) with image as Xen's dom0 kernel, dom0_placement(stdout)
"""

from .artifacts import (DEFAULT_FILLER_MIB, build_test_kernel, build_test_loader,
                        make_test_kernel_module, test_kernel_path, test_loader_path)
from .boots import (LOADER_ADDR, LOADER_EXIT_BAD_FLAGS, LOADER_EXIT_BAD_MAGIC,
                    LOADER_EXIT_BAD_MODE, LOADER_EXIT_HYP_VECTOR, LOADER_EXIT_PL1_VECTOR,
                    LOADER_FOOTPRINT, LOADER_MODES, LOADER_PARAM_OFFSET, TEST_BOARD_COMPATIBLE,
                    UBOOT_KERNEL_ADDR,
                    boot_kernel, boot_uboot_legacy, boot_with_loader, dump_dtb, kernel_args, placeholder_dtb,
                    loader_args, parameter_block, raw_load_args, uboot_args)
from .monitor import BRANCH_TO_SELF, HaltProbe, halt_probe
from .qemu import ICOUNT_ARGS, QemuRun, machine_args, qemu_command, run_qemu
from .report import KernelReport, find_reports, parse_report, parse_report_line
from .uboot_env import default_environment, uboot_env_flash
from .console import plain_text, run_qemu_answering
from .edk2 import (AAVMF_CODE, AAVMF_VARS, EDK2_TIMEOUT, FIRMWARE_REGAINED_CONTROL,
                   SHELL_COUNTDOWN, UBOOT_TIMEOUT, SoftwareTpm, application_failure,
                   boot_edk2_disk, boot_edk2_kernel, boot_uboot_efi, edk2_args,
                   edk2_firmware_args, edk2_kernel_args, fresh_vars, pcie_root_port,
                   ramfb_device, rng_device, startup_script, uboot_efi_args,
                   uboot_efi_settings)
from .fat_disk import BOOT_FILE, disk_args, fat_disk
from .handover import (HANDOVER_DESTINATION, HANDOVER_IMAGE_ADDR, HANDOVER_TREE_ADDR,
                       LOADER_FLAG_MMU_ON, LOADER_FLAG_UNMASKED, LOADER_MMU_FOOTPRINT, START_STATES,
                       boot_firmware_handover)
from .xen import (DOM0_MODULE_ADDR, XEN_STOP_NO_DOM0, Dom0Placement, boot_xen, boot_xen_dom0,
                  dom0_placement, xen_console, xen_hypervisor, xen_tree)
