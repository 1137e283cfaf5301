/*
 * Wraps bitmaps as OpenCV matrices to fingerprint them and to measure how far one is shifted
 * against another. Both image operations check isWellFormed before calling grayMat, which trusts
 * the sizes it is given; the gray result then feeds the hash or the phase correlation. Input that
 * cannot be measured gives an empty optional, or infinity for a distance.
 */
#include "PlatformExtras/ImageAnalysis.hpp"

#include <opencv2/core.hpp>
#include <opencv2/img_hash.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace platform {

namespace {

/// The bitmap as one gray channel (the pixels are RGB(A), not OpenCV's BGR).
cv::Mat grayMat(const Bitmap& image) {
    // Indexed by channel count. The entries 0 and 2 are fillers that isWellFormed rules out.
    const int types[] = {0, CV_8UC1, 0, CV_8UC3, CV_8UC4};
    cv::Mat view(image.height, image.width, types[image.channels], const_cast<std::uint8_t*>(image.pixels.data()),
                 image.bytesPerRow);
    cv::Mat gray;
    // The view only borrows the caller's pixels, so a gray image is cloned to return a matrix that
    // owns its data, as cvtColor's output does.
    if (image.channels == 1) gray = view.clone();
    else cv::cvtColor(view, gray, image.channels == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
    return gray;
}

}  // namespace

std::shared_ptr<ImageAnalysis> ImageAnalysis::system() {
    static const std::shared_ptr<ImageAnalysis> shared = std::make_shared<OpenCvImageAnalysis>();
    return shared;
}

std::optional<std::vector<std::uint8_t>> OpenCvImageAnalysis::perceptualHash(const Bitmap& image) {
    if (!image.isWellFormed()) return std::nullopt;
    cv::Mat hash;
    cv::img_hash::PHash::create()->compute(grayMat(image), hash);
    if (hash.empty()) return std::nullopt;
    return std::vector<std::uint8_t>(hash.datastart, hash.dataend);
}

double OpenCvImageAnalysis::hashDistance(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Infinity makes hashes that cannot be compared fail a "distance below limit" test.
    if (a.size() != b.size() || a.empty()) return INFINITY;
    return cv::norm(cv::Mat(1, static_cast<int>(a.size()), CV_8UC1, const_cast<std::uint8_t*>(a.data())),
                    cv::Mat(1, static_cast<int>(b.size()), CV_8UC1, const_cast<std::uint8_t*>(b.data())),
                    cv::NORM_HAMMING);
}

std::optional<Translation> OpenCvImageAnalysis::translation(const Bitmap& from, const Bitmap& to) {
    if (!from.isWellFormed() || !to.isWellFormed()) return std::nullopt;
    const cv::Rect common(0, 0, std::min(from.width, to.width), std::min(from.height, to.height));
    if (common.width < 2 || common.height < 2) return std::nullopt;
    cv::Mat first, second;
    grayMat(from)(common).convertTo(first, CV_64F);
    grayMat(to)(common).convertTo(second, CV_64F);
    // A uniform image has no structure to line up: the correlation would be 0/0.
    cv::Scalar mean, deviation;
    for (const cv::Mat* image : {&first, &second}) {
        cv::meanStdDev(*image, mean, deviation);
        if (deviation[0] < 1e-6) return std::nullopt;
    }
    cv::Mat window;
    // The window fades the borders out, since the Fourier transform treats the image as repeating
    // and hard edges would disturb the correlation.
    cv::createHanningWindow(window, first.size(), CV_64F);
    double response = 0;
    const cv::Point2d shift = cv::phaseCorrelate(first, second, window, &response);
    if (!std::isfinite(shift.x) || !std::isfinite(shift.y) || !std::isfinite(response)) return std::nullopt;
    return Translation{shift.x, shift.y};
}

}  // namespace platform
