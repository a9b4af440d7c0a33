// SPDX-License-Identifier: MIT
// zrhost load: a BMP file through the module into a host image, written as
// a PNG or PNM picture.
#include <cstdio>
#include <string>

#include "bmp_look.h"
#include "cli.h"
#include "output.h"
#include "picture.h"
#include "verb_support.h"

namespace zrhost::cli {

namespace {

// Accepts the two colours in either order, and also two equal ones. The fourth byte of the entries
// is not looked at.
bool blackAndWhite(const RgbQuad colours[2]) {
    for (int i = 0; i < 2; ++i) {
        const RgbQuad& q = colours[i];
        const bool black = q.red == 0 && q.green == 0 && q.blue == 0;
        const bool white = q.red == 255 && q.green == 255 && q.blue == 255;
        if (!black && !white) return false;
    }
    return true;
}

}  // namespace

// Settles the arguments and the output plan before the module is asked to load, so a bad name or
// option costs no work. The output is opened only once the picture is known to fit its type, so
// the refusals before that have nothing to clean up.
int runLoad(const Module& module, const Options& o) {
    if (o.files.size() != 1) return usage("load needs one file", "load");
    if (o.output.empty()) return usage("load needs -o OUT", "load");
    zrhost::PictureType type = zrhost::pictureType(o.output);
    if (type == zrhost::PictureType::none) {
        return usage("the output of load is a .png, .pbm, .pgm, .ppm or .pnm file" + zrhost::deviceHint(o.output, ".png"),
                     "load");
    }
    if (o.plain && type == zrhost::PictureType::png) return usage("--plain is for PBM, PGM and PPM output", "load");
    const std::string& file = o.files[0];
    zrhost::Output output;
    std::string error;
    if (!output.plan(o.output, o.force, error)) return hostFailure(error);

    // Load, then see the picture with the colours the file stores.
    Image image;
    // A value of 0 or more is an exit code to pass on; a negative one means that image is filled
    // and the work goes on.
    if (int exitCode = loadInto(module, file, o.layout, o.cancelAtRow, image); exitCode >= 0) {
        return exitCode;
    }
    const ImageRecord& r = image.record();
    const zrhost::BmpLook look = r.kind == KIND_BILEVEL ? zrhost::lookAtBmpFile(file) : zrhost::BmpLook{};
    // colours may point into look, so look has to live as long as colours is in use.
    const RgbQuad* colours = look.hasColours ? look.colours : zrhost::kBlackWhite;
    const bool bitmap = r.kind == KIND_BILEVEL && blackAndWhite(colours);

    // The file type holds the picture, in the channels it takes.
    const zrhost::ImageRows natural(image, colours);
    std::uint32_t channels = natural.channels;
    // A .pnm name leaves the choice to the picture. It is resolved before the checks below, so
    // they see a concrete type, and pbm is chosen only where bitmap already holds.
    if (type == zrhost::PictureType::pnm) {
        type = bitmap ? zrhost::PictureType::pbm
                      : natural.channels == 1 ? zrhost::PictureType::pgm : zrhost::PictureType::ppm;
    }
    // PPM takes three channels even for a gray picture, while PNG keeps the natural count.
    if (type == zrhost::PictureType::ppm) channels = 3;
    if (type == zrhost::PictureType::pbm && !bitmap) {
        return hostFailure(o.output + ": only a black and white picture fits a PBM file; use .pgm, .ppm or .png");
    }
    if (type == zrhost::PictureType::pgm || type == zrhost::PictureType::pbm) {
        // A picture with several channels still fits if its pixels are all gray; it is then
        // written with one channel. The pixels need no such test when there is one channel
        // already.
        if (natural.channels != 1 && !natural.allGray()) {
            return hostFailure(o.output + ": a colour picture does not fit a PGM file; use .ppm or .png");
        }
        channels = 1;
    }
    const zrhost::ImageRows rows(image, colours, channels);

    // Write under a temporary name, then put it in place.
    std::FILE* f = output.open(error);
    if (f == nullptr) return hostFailure(error);
    // The row to cancel at was given to the load, so the writing gets 0 here.
    zrhost::startProgress(plan("writing " + o.output, 0));
    const zrhost::Written written =
        zrhost::writePicture(f, o.output, type, rows, o.plain, zrhost::progressCallback(), error);
    (void)zrhost::finishProgress();
    if (written != zrhost::Written::ok) {
        (void)std::fclose(f);
        // The stream is closed before the output is abandoned. A cancelled write then returns
        // kExitFailed, other write failures go through hostFailure.
        output.abandon();
        if (written == zrhost::Written::cancelled) {
            (void)std::fprintf(stderr, "zrhost: writing %s: cancelled\n", o.output.c_str());
            return kExitFailed;
        }
        return hostFailure(error);
    }
    // On success f is handed to commit still open, so this path does not close it here.
    if (!output.commit(f, error)) return hostFailure(error);
    (void)std::fprintf(reportStream(output), "%s: %s %ux%u, %ux%u dpi -> %s\n", file.c_str(),
                       zrhost::kindName(r.kind).c_str(), r.width, r.height, r.xDpi, r.yDpi, o.output.c_str());
    return 0;
}

}  // namespace zrhost::cli
