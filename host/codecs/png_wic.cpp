// SPDX-License-Identifier: MIT
// PNG on Windows, through the system's codecs (the Windows Imaging
// Component). 16-bit samples are read whole and rounded to 8 bits here, as
// the Linux build's libpng does; the encoder takes the rows one by one into
// a memory stream, which is then written to the file, every write checked.
// The resolution goes to the encoder, which writes it as pHYs; on reading,
// it comes from the file's pHYs chunk itself, since the decoder reports
// 96 dpi for a file that has none.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "codecs.h"
#include "platform/system_reason.h"

namespace zrhost {
namespace {

// One COM reference, released when it goes.
template <typename T>
class Com {
public:
    Com() = default;
    ~Com() {
        if (p_ != nullptr) p_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// COM for this thread for as long as one read or write runs.
class ComScope {
public:
    ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComScope() {
        if (ok_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool ok_;
};

std::string failure(const char* step, HRESULT hr) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", step, static_cast<unsigned long>(hr));
    return text;
}

bool factory(Com<IWICImagingFactory>& f, std::string& why) {
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, reinterpret_cast<void**>(f.out()));
    if (FAILED(hr)) why = failure("the imaging component", hr);
    return SUCCEEDED(hr);
}

bool isGrayFormat(const GUID& f) {
    return IsEqualGUID(f, GUID_WICPixelFormatBlackWhite) || IsEqualGUID(f, GUID_WICPixelFormat2bppGray) ||
           IsEqualGUID(f, GUID_WICPixelFormat4bppGray) || IsEqualGUID(f, GUID_WICPixelFormat8bppGray) ||
           IsEqualGUID(f, GUID_WICPixelFormat16bppGray);
}

std::uint32_t bigEndian32(const BYTE* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The resolution of a pHYs chunk in metres, before the first IDAT chunk
// (where the format puts it); the picture keeps none otherwise.
void pngResolution(const std::vector<BYTE>& bytes, Picture& picture) {
    std::size_t at = 8;  // behind the signature
    if (bytes.size() < at) return;
    while (bytes.size() - at >= 12) {
        const std::uint32_t length = bigEndian32(&bytes[at]);
        const BYTE* type = &bytes[at + 4];
        if (std::memcmp(type, "IDAT", 4) == 0 || length > bytes.size() - at - 12) return;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9) {
            const std::uint32_t x = bigEndian32(&bytes[at + 8]);
            const std::uint32_t y = bigEndian32(&bytes[at + 12]);
            if (bytes[at + 16] == 1 && x != 0 && y != 0) {
                picture.hasResolution = true;
                picture.xDpi = dpiFromPpm(x);
                picture.yDpi = dpiFromPpm(y);
            }
            return;
        }
        at += 12 + std::size_t{length};
    }
}

bool readAll(std::FILE* file, std::vector<BYTE>& bytes) {
    std::vector<BYTE> chunk(std::size_t{1} << 20);
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    return std::ferror(file) == 0;
}

// Decodes the first frame into `picture`; false with `why` set on failure.
bool decode(IWICImagingFactory* wic, std::vector<BYTE>& bytes, Picture& picture, std::string& why) {
    Com<IWICStream> stream;
    HRESULT hr = wic->CreateStream(stream.out());
    if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    Com<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(hr)) {
        hr = wic->CreateDecoderFromStream(stream.get(), &GUID_VendorMicrosoft, WICDecodeMetadataCacheOnDemand,
                                          decoder.out());
    }
    Com<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
    UINT w = 0;
    UINT h = 0;
    WICPixelFormatGUID format{};
    if (SUCCEEDED(hr)) hr = frame->GetSize(&w, &h);
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    if (FAILED(hr)) {
        why = failure("decoding", hr);
        return false;
    }
    const bool gray = isGrayFormat(format);
    // 16-bit samples are taken as the decoder gives them and rounded here;
    // anything else goes through the converter to 32-bit BGRA, the one
    // target every source format converts to, alpha then dropped.
    std::uint32_t wideSamples = 0;  // 16-bit samples per pixel, 0 for none
    if (IsEqualGUID(format, GUID_WICPixelFormat16bppGray)) wideSamples = 1;
    if (IsEqualGUID(format, GUID_WICPixelFormat48bppRGB)) wideSamples = 3;
    if (IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA)) wideSamples = 4;
    IWICBitmapSource* source = frame.get();
    Com<IWICFormatConverter> converter;
    if (wideSamples == 0) {
        hr = wic->CreateFormatConverter(converter.out());
        if (SUCCEEDED(hr)) {
            hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                       nullptr, 0.0, WICBitmapPaletteTypeCustom);
        }
        if (FAILED(hr)) {
            why = failure("converting the pixels", hr);
            return false;
        }
        source = converter.get();
    }
    const std::uint32_t channels = gray ? 1 : 3;
    if (!pictureFits(w, h, channels, "the picture", why)) return false;
    const std::size_t rowSamples = std::size_t{w} * channels;
    const std::size_t rowBytes = std::size_t{w} * (wideSamples != 0 ? 2 * wideSamples : 4);
    picture.width = w;
    picture.height = h;
    picture.channels = channels;
    try {
        picture.pixels.assign(rowSamples * h, 0);
    } catch (const std::exception&) {
        why = "not enough memory";
        return false;
    }
    std::vector<BYTE> row(rowBytes);
    for (UINT y = 0; y < h; ++y) {
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(w), 1};
        hr = source->CopyPixels(&rect, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes), row.data());
        if (FAILED(hr)) {
            why = failure("reading the pixels", hr);
            return false;
        }
        std::uint8_t* out = picture.pixels.data() + y * rowSamples;
        for (std::size_t x = 0; x < w; ++x) {
            if (wideSamples != 0) {
                // Samples in the machine's order (little-endian), R G B (A).
                for (std::uint32_t c = 0; c < channels; ++c) {
                    const std::size_t at = 2 * (x * wideSamples + c);
                    const std::uint32_t v = row[at] | (std::uint32_t{row[at + 1]} << 8);
                    out[x * channels + c] = static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
                }
            } else if (gray) {
                out[x] = row[4 * x];
            } else {
                out[3 * x] = row[4 * x + 2];
                out[3 * x + 1] = row[4 * x + 1];
                out[3 * x + 2] = row[4 * x];
            }
        }
    }
    return true;
}

}  // namespace

bool readPng(std::FILE* file, const std::string& name, Picture& picture, std::string& error) {
    const ComScope com;
    Com<IWICImagingFactory> wic;
    std::vector<BYTE> bytes;
    std::string why;
    if (!readAll(file, bytes)) {
        error = "cannot read " + name + ": " + systemReason(errno);
        return false;
    }
    if (bytes.size() > 0xFFFFFFFFu) why = "too large for the imaging component";
    if (!why.empty() || !factory(wic, why) || !decode(wic.get(), bytes, picture, why)) {
        error = name + ": cannot read PNG: " + why;
        return false;
    }
    pngResolution(bytes, picture);
    return true;
}

Written writePng(std::FILE* file, const std::string& name, const RowSource& rows,
                 ProgressCallback progress, std::string& error) {
    const ComScope com;
    Com<IWICImagingFactory> wic;
    std::string why;
    if (!factory(wic, why)) {
        error = "cannot write " + name + ": " + why;
        return Written::failed;
    }
    Com<IStream> memory;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.out());
    Com<IWICBitmapEncoder> encoder;
    if (SUCCEEDED(hr)) hr = wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
    if (SUCCEEDED(hr)) hr = encoder->Initialize(memory.get(), WICBitmapEncoderNoCache);
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.out(), options.out());
    if (SUCCEEDED(hr)) hr = frame->Initialize(options.get());
    if (SUCCEEDED(hr)) hr = frame->SetSize(rows.width, rows.height);
    // The encoder turns dots per inch into the nearest pixels per metre.
    std::uint32_t xPpm = 0;
    std::uint32_t yPpm = 0;
    if (SUCCEEDED(hr) && pngPpm(rows.xDpi, rows.yDpi, xPpm, yPpm)) hr = frame->SetResolution(rows.xDpi, rows.yDpi);
    const bool gray = rows.channels == 1;
    WICPixelFormatGUID format = gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR)) {
        hr = E_FAIL;  // the encoder would not take these pixels as they are
    }
    const std::size_t rowBytes = std::size_t{rows.width} * rows.channels;
    std::vector<std::uint8_t> row(rowBytes);
    for (std::uint32_t y = 0; SUCCEEDED(hr) && y < rows.height; ++y) {
        rows.row(y, row.data());
        if (!gray) {
            for (std::size_t i = 0; i < rowBytes; i += 3) std::swap(row[i], row[i + 2]);
        }
        hr = frame->WritePixels(1, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes), row.data());
        if (SUCCEEDED(hr) && progress(rows.height, y + 1, 0) == 0) return Written::cancelled;
    }
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    // The encoded bytes, from the memory stream to the file.
    HGLOBAL global = nullptr;
    STATSTG stat{};
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(memory.get(), &global);
    if (SUCCEEDED(hr)) hr = memory->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        error = "cannot write " + name + ": " + failure("PNG encoding", hr);
        return Written::failed;
    }
    const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
    const void* bytes = GlobalLock(global);
    const bool ok = bytes != nullptr && std::fwrite(bytes, 1, size, file) == size;
    const int reason = errno;
    if (bytes != nullptr) GlobalUnlock(global);
    if (!ok) {
        error = "cannot write " + name + ": " + systemReason(reason);
        return Written::failed;
    }
    return Written::ok;
}

}  // namespace zrhost
