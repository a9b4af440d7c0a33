/* SPDX-License-Identifier: MIT */
/*
 * Refers to the six entry points exactly as a host that links the module at
 * build time does, through the public header: the symbols this object
 * leaves undefined are the names a host's compiler gives them (on 32-bit
 * Windows the __stdcall decoration NAME@N, N the bytes of its arguments),
 * from which the Windows archives' import definitions and libraries are
 * made (cmake/import-library.cmake). Nothing links this object.
 */
#include "format_plugin.h"

extern const ZRF_GetCapabilityFn zr_import_get_capability;
extern const ZRF_GetFileInfoFn zr_import_get_file_info;
extern const ZRF_GetImageInfoFn zr_import_get_image_info;
extern const ZRF_ReadImageFn zr_import_read_image;
extern const ZRF_SaveImageFn zr_import_save_image;
extern const ZRF_DeleteImageFn zr_import_delete_image;

const ZRF_GetCapabilityFn zr_import_get_capability = ZRF_GetCapability;
const ZRF_GetFileInfoFn zr_import_get_file_info = ZRF_GetFileInfo;
const ZRF_GetImageInfoFn zr_import_get_image_info = ZRF_GetImageInfo;
const ZRF_ReadImageFn zr_import_read_image = ZRF_ReadImage;
const ZRF_SaveImageFn zr_import_save_image = ZRF_SaveImage;
const ZRF_DeleteImageFn zr_import_delete_image = ZRF_DeleteImage;
