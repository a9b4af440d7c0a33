// SPDX-License-Identifier: MIT
// The one copy of stb's implementation the benchmark programs link.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb.h"
