// SPDX-License-Identifier: MIT
// Pictures as a person sees them, and the way between them and host images:
// a host image's rows rendered as gray or RGB pixels through its palette (a
// bilevel image through the colours its file stores), the picture files
// zrhost writes and reads (PNG, PNM), and a host image of the fitting kind
// built from a picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "module_host.h"

namespace zrhost {

class PictureRows final : public RowSource {
public:
    explicit PictureRows(const Picture& picture);
    void row(std::uint32_t y, std::uint8_t* out) const override;

private:
    const Picture& picture_;
};

// The picture a host image shows, respecting its row and channel order:
// kinds 1 to 4 through the palette, kind 6 as it is, and the bilevel kind
// through `bilevel` (entry 0 for bit 0, entry 1 for bit 1), since the module
// hands over the bits of a bilevel file without its colours. Gray for the
// gray kinds and for a bilevel image with two gray colours, else RGB; or
// the channels that `channels` asks for (1 or 3, 0 for the natural ones).
class ImageRows final : public RowSource {
public:
    ImageRows(const Image& image, const RgbQuad bilevel[2], std::uint32_t channels = 0);
    void row(std::uint32_t y, std::uint8_t* out) const override;
    // For a bilevel image of black and white: its bits, flipped where 0 is black.
    bool pbmRow(std::uint32_t y, std::uint8_t* out) const override;
    // Whether every pixel is gray (so that the picture fits a PGM file).
    bool allGray() const;

private:
    const Image& image_;
    std::uint32_t kind_;
    bool bgr_;
    int pbmFlip_ = -1;  // -1 no PBM bits; else the byte to XOR the stored bits with
    // Per stored byte, the output pixels it makes (8 for bilevel, 2 for
    // 4-bit, 1 for 8-bit kinds).
    std::vector<std::uint8_t> expand_;
    std::uint32_t perByte_ = 0;
    std::vector<bool> usedGray_;
};

// Black and white, the colours of a bilevel image as the module reads it.
extern const RgbQuad kBlackWhite[2];

// Whether a bilevel image with these colours shows entry 0 lighter than
// entry 1 (a white page stored as 0 white, 1 black).
bool lighterFirst(const RgbQuad colours[2]);

// Flips every pixel bit of a bilevel image.
void invertBits(Image& image);

// The picture file types zrhost writes and reads, by extension (any case).
enum class PictureType { none, png, pbm, pgm, ppm, pnm };
PictureType pictureType(const std::string& path);

// What a file's first bytes show: a BMP file's "BM", the PNG signature, a
// PNM one ("P1" to "P6"), or none of them (also a file that cannot be read).
enum class Signature { none, bmp, png, pnm };
Signature fileSignature(const std::string& path);

// Writes `rows` to `file` as `type`: PNG (gray or RGB), PBM (a picture of
// black and white only), PGM (gray only), PPM, or PNM (PBM, PGM or PPM,
// whichever holds the picture exactly). `plain` asks for the text forms of
// PNM. `progress(height, row, 0)` is called after every row and stops the
// write when it answers 0. On failure `error` says why; the caller removes
// the file.
Written writePicture(std::FILE* file, const std::string& name, PictureType type,
                     const RowSource& rows, bool plain, ProgressCallback progress,
                     std::string& error);

// What a picture that must be written as `type` lacks, or "".
std::string typeProblem(PictureType type, const RowSource& rows, bool blackWhite);

// Reads a PNG or PNM file (by its first bytes, not its name) into a gray or
// RGB picture.
bool readPicture(const std::string& path, Picture& picture, std::string& error);

// The kind a picture is saved as: bilevel when only pure black and pure
// white occur, 8-bit gray when every pixel is gray, a 4-bit or 8-bit
// palette for at most 16 or 256 colours, else 24-bit.
std::uint32_t chooseKind(const Picture& picture);

// A host image in `layout` that shows `picture`, of the kind chooseKind
// picks: gray levels as pixel values for kind 3 (with the identity ramp as
// palette), the picture's colours in ascending order as the palette of
// kinds 2 and 4. Empty when the layout does not fit or memory is short.
Image imageOf(const Picture& picture, const Layout& layout, std::uint32_t xDpi,
              std::uint32_t yDpi);

// Makes an 8-bit gray image's pixel values its gray levels (and its palette
// the identity ramp), so that a save, which writes kind 3 with that ramp,
// shows the same picture. Other kinds are left as they are.
void grayLevelsAsValues(Image& image);

}  // namespace zrhost
