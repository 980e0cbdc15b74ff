// Leaving the firmware's boot services with a memory map that a callback
// has seen, with one retry when the map changed before the exit.
#ifndef HALVO_EFI_STUB_LEAVE_BOOT_SERVICES_H
#define HALVO_EFI_STUB_LEAVE_BOOT_SERVICES_H

#include <stdint.h>

#include "memory_map.h"
#include "uefi/base_types.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// Runs on each map that is read for the exit, between the reading and
// ExitBootServices; a non-zero status stops the exit. It must not allocate
// or free memory (that would make the map key stale) and only writes into
// memory that already exists.
typedef EFI_STATUS (*exit_callback)(const memory_map_request& request, void* context);

// Set (1) just before the first ExitBootServices call, 0 at image load.
// Once ExitBootServices has been called, even when it failed, the firmware
// may have shut down all boot services but the memory-allocation ones, so
// from then on a failure path may give memory back but must print nothing.
extern uint8_t boot_services_exit_called;

// Reads the map with fetch_memory_map (all six fields of the request must
// be set), runs the callback, stops PCI bus masters when stop_pci_dma is
// set, and calls ExitBootServices with the map's key. When that answers
// EFI_INVALID_PARAMETER (a stale key), the map is read once more into the
// same buffer, without allocating, the callback runs again and a second
// ExitBootServices decides. Returns EFI_SUCCESS once boot services are
// gone, with the last map in the request's buffer; else the failing step's
// status, with the map buffer freed (and the request's buffer null), also
// after a failed ExitBootServices.
EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, const memory_map_request& request,
                               void* context, exit_callback callback);

#pragma GCC visibility pop

#endif
