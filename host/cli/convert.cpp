// SPDX-License-Identifier: MIT
// zrhost convert: a BMP file the module reads, or a PNG or PNM picture,
// saved through the module as a BMP file.
#include <cctype>
#include <cstdio>
#include <string>

#include "bmp_look.h"
#include "cli.h"
#include "output.h"
#include "picture.h"
#include "verb_support.h"

namespace zrhost::cli {

namespace {

bool isBmpName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".bmp";
}

}  // namespace

int runConvert(const Module& module, const Options& o) {
    if (o.files.size() != 2) return usage("convert needs IN and OUT", "convert");
    const std::string& in = o.files[0];
    const std::string& out = o.files[1];
    if (!isBmpName(out)) {
        return usage("the output of convert is a .bmp file: " + out + zrhost::deviceHint(out, ".bmp"), "convert");
    }
    zrhost::Output output;
    std::string error;
    if (!output.plan(out, o.force, error)) return hostFailure(error);

    // The image to save: a picture by its signature, or else through the
    // module (a file whose first bytes say nothing goes by its name).
    Image image;
    const zrhost::Signature signature = zrhost::fileSignature(in);
    const bool isPicture = signature == zrhost::Signature::png || signature == zrhost::Signature::pnm ||
                           (signature == zrhost::Signature::none &&
                            zrhost::pictureType(in) != zrhost::PictureType::none);
    if (!isPicture) {
        if (int exitCode = loadInto(module, in, o.layout, 0, image); exitCode >= 0) return exitCode;
        zrhost::grayLevelsAsValues(image);
        // The module saves bit 0 as black: a file stored lighter first is
        // inverted so that its copy shows the same picture.
        if (image.record().kind == KIND_BILEVEL) {
            const zrhost::BmpLook look = zrhost::lookAtBmpFile(in);
            if (look.hasColours && zrhost::lighterFirst(look.colours)) zrhost::invertBits(image);
        }
    } else {
        zrhost::Picture picture;
        if (!zrhost::readPicture(in, picture, error)) return hostFailure(error);
        const std::uint32_t kind = zrhost::chooseKind(picture);
        if (std::string problem = layoutProblem(o.layout, kind, picture.width); !problem.empty()) {
            return hostFailure("convert " + in + ": " + problem);
        }
        // A PNG's pHYs, else --dpi (default 72): PNM records no resolution.
        image = picture.hasResolution ? zrhost::imageOf(picture, o.layout, picture.xDpi, picture.yDpi)
                                      : zrhost::imageOf(picture, o.layout, o.dpi, o.dpi);
        if (!image) return hostFailure("convert " + in + ": not enough memory for the image");
    }

    // The module writes a temporary file (and deletes it if the save fails),
    // which then replaces OUT, or, for a device, is copied into it: the module
    // must never delete a device or a link to one.
    std::string scratch;
    if (output.direct() ? !zrhost::scratchName(scratch, error) : !output.reserve(error)) {
        return hostFailure(error);
    }
    const std::string& saveName = output.direct() ? scratch : output.writeName();
    zrhost::startProgress(plan("saving " + out, o.cancelAtRow));
    const std::int32_t code = module.save(saveName, image, zrhost::progressCallback(), 0);
    const bool stopped = zrhost::finishProgress();
    if (code != RESULT_OK) {
        if (output.direct()) zrhost::discardScratch(scratch);
        output.abandon();
        return moduleFailure("save " + out, code, stopped);
    }
    if (output.direct()) {
        std::FILE* f = output.open(error);
        const bool copied = f != nullptr && zrhost::copyInto(scratch, f, out, error);
        zrhost::discardScratch(scratch);
        if (f != nullptr && !copied) (void)std::fclose(f);
        if (!copied || !output.commit(f, error)) return hostFailure(error);
    } else if (!output.commit(nullptr, error)) {
        return hostFailure(error);
    }
    const ImageRecord& r = image.record();
    (void)std::fprintf(reportStream(output), "%s -> %s: %s %ux%u, %ux%u dpi\n", in.c_str(), out.c_str(),
                       zrhost::kindName(r.kind).c_str(), r.width, r.height, r.xDpi, r.yDpi);
    return 0;
}

}  // namespace zrhost::cli
