// Lookup and header check of the firmware's own device tree.
#include "firmware_device_tree.h"

#include <libfdt.h>

#include "configuration_tables.h"
#include "device_tree_check.h"
#include "log_message.h"
#include "uefi/device_tree_table.h"

void* find_firmware_device_tree(uint32_t* size_out) {
    void* tree = lookup_configuration_table(EFI_DTB_TABLE_GUID);
    if (tree == nullptr) {
        return nullptr;
    }
    // The table's size is known only from its own header, which is all the
    // check can bound it by.
    if (check_device_tree(tree, 0) != TREE_SOUND) {
        log_message(MSG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size_out = fdt_totalsize(tree);
    return tree;
}
