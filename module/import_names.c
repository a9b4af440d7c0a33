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

extern ZRF_GetCapabilityFn zr_import_get_capability;
extern ZRF_GetFileInfoFn zr_import_get_file_info;
extern ZRF_GetImageInfoFn zr_import_get_image_info;
extern ZRF_ReadImageFn zr_import_read_image;
extern ZRF_SaveImageFn zr_import_save_image;
extern ZRF_DeleteImageFn zr_import_delete_image;

ZRF_GetCapabilityFn zr_import_get_capability = ZRF_GetCapability;
ZRF_GetFileInfoFn zr_import_get_file_info = ZRF_GetFileInfo;
ZRF_GetImageInfoFn zr_import_get_image_info = ZRF_GetImageInfo;
ZRF_ReadImageFn zr_import_read_image = ZRF_ReadImage;
ZRF_SaveImageFn zr_import_save_image = ZRF_SaveImage;
ZRF_DeleteImageFn zr_import_delete_image = ZRF_DeleteImage;
