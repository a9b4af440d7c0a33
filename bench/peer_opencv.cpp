// SPDX-License-Identifier: MIT
// OpenCV's imgcodecs (Debian's libopencv-imgcodecs-dev): cv::imread with
// IMREAD_UNCHANGED (a gray file stays one channel, as a host that keeps
// the file's kind asks) and cv::imwrite to a .bmp name.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <utility>

#include "peer.h"

namespace zrbench {
namespace {

class MatImage final : public PeerImage {
public:
    explicit MatImage(cv::Mat mat) : mat_(std::move(mat)) {}

    const cv::Mat& mat() const { return mat_; }

    bool view(PixelView& out, std::string& error) override {
        const int channels = mat_.channels();
        if (mat_.depth() != CV_8U || mat_.dims != 2 ||
            (channels != 1 && channels != 3 && channels != 4)) {
            error = "a matrix of type " + std::to_string(mat_.type());
            return false;
        }
        const PixelFormat format = channels == 1   ? PixelFormat::Gray8
                                   : channels == 3 ? PixelFormat::Bgr24
                                                   : PixelFormat::Bgra32;
        out = PixelView::topDown(format, static_cast<std::uint32_t>(mat_.cols),
                                 static_cast<std::uint32_t>(mat_.rows), mat_.ptr<std::uint8_t>(0),
                                 mat_.step[0]);
        return true;
    }

private:
    cv::Mat mat_;
};

class OpenCvPeer final : public Peer {
public:
    std::unique_ptr<PeerImage> load(const std::string& path, std::string& error) const override {
        try {
            cv::Mat mat = cv::imread(path, cv::IMREAD_UNCHANGED);
            if (mat.empty()) {
                // imread tells why on the standard error only.
                error = "cv::imread gave no image";
                return nullptr;
            }
            return std::make_unique<MatImage>(std::move(mat));
        } catch (const cv::Exception& e) {
            error = e.msg;
            return nullptr;
        }
    }

    bool save(PeerImage& image, const std::string& path, std::string& error) const override {
        try {
            if (!cv::imwrite(path, static_cast<MatImage&>(image).mat())) {
                error = "cv::imwrite returned false";
                return false;
            }
            return true;
        } catch (const cv::Exception& e) {
            error = e.msg;
            return false;
        }
    }

    // BGR rows top-down, packed (a continuous matrix).
    HostLayout layout() const override { return {false, true, false}; }
};

}  // namespace

const Peer* openCvPeer() {
    static const OpenCvPeer peer;
    return &peer;
}

}  // namespace zrbench
