/*
 * Turns encoded picture bytes into GDI+ bitmaps that own their pixels, and makes copies and greyed
 * versions of them. Pixels travel through a plain ARGB vector: ArgbPixels locks a bitmap to fill
 * one, and FromArgb locks a new bitmap to take it in. CopyPicture is those two steps back to back,
 * DecodePicture ends in such a copy, and DisabledPngPicture changes the pixels between the steps.
 * GDI+ must have been started before a bitmap is made.
 */
#include "ui/win32/pictures.h"

#include <objidl.h>
#include <shlwapi.h>

#include <cstring>
#include <vector>

#include "ui/disabled_picture.h"

namespace vask::win32 {

namespace {

// A COM stream, released with its owner.
class TStream {
 public:
  explicit TStream(IStream* stream) : fStream(stream) {}
  ~TStream() {
    if (fStream != nullptr) fStream->Release();
  }
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  IStream* get() const { return fStream; }

 private:
  IStream* fStream;
};

// The bitmap's pixels as 32-bit ARGB, row by row, or empty.
std::vector<uint32_t> ArgbPixels(Gdiplus::Bitmap& Picture) {
  const UINT width = Picture.GetWidth();
  const UINT height = Picture.GetHeight();
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  if (pixels.empty()) return pixels;
  Gdiplus::Rect area(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  Gdiplus::BitmapData data{};
  data.Width = width;
  data.Height = height;
  // Four bytes a pixel and no padding, so the rows follow each other in the vector: a picture 3
  // pixels wide has a stride of 12.
  data.Stride = static_cast<INT>(width * 4);
  data.PixelFormat = PixelFormat32bppARGB;
  data.Scan0 = pixels.data();
  // The user-buffer flag makes GDI+ write into `Scan0`, converted to ARGB whatever format the
  // bitmap has.
  if (Picture.LockBits(&area, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                       PixelFormat32bppARGB, &data) != Gdiplus::Ok) {
    return {};
  }
  Picture.UnlockBits(&data);
  return pixels;
}

// A bitmap that owns a copy of `Pixels` (ARGB, `Width` a row).
TPicture FromArgb(const std::vector<uint32_t>& Pixels, UINT Width, UINT Height) {
  auto picture = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(Width),
                                                   static_cast<INT>(Height), PixelFormat32bppARGB);
  if (picture->GetLastStatus() != Gdiplus::Ok) return nullptr;
  if (Pixels.empty()) return picture;
  Gdiplus::Rect area(0, 0, static_cast<INT>(Width), static_cast<INT>(Height));
  Gdiplus::BitmapData data{};
  data.Width = Width;
  data.Height = Height;
  data.Stride = static_cast<INT>(Width * 4);
  data.PixelFormat = PixelFormat32bppARGB;
  // The cast is needed because `Scan0` is not const; a lock for writing only reads from this
  // buffer.
  data.Scan0 = const_cast<uint32_t*>(Pixels.data());
  if (picture->LockBits(&area, Gdiplus::ImageLockModeWrite | Gdiplus::ImageLockModeUserInputBuf,
                        PixelFormat32bppARGB, &data) != Gdiplus::Ok) {
    return nullptr;
  }
  // The pixels enter the bitmap at this call, not at the lock, so `Pixels` must stay alive until
  // here.
  picture->UnlockBits(&data);
  return picture;
}

}  // namespace

TGdiplus::TGdiplus() {
  Gdiplus::GdiplusStartupInput input;
  // A token of 0 marks a failed start: ok() reports it and the destructor then skips the shutdown.
  if (Gdiplus::GdiplusStartup(&fToken, &input, nullptr) != Gdiplus::Ok) fToken = 0;
}

TGdiplus::~TGdiplus() {
  if (fToken != 0) Gdiplus::GdiplusShutdown(fToken);
}

TPicture DecodePicture(const std::string& Bytes, const std::string& Extension,
                       std::initializer_list<const char*> Accepted) {
  bool accepted = false;
  for (const char* extension : Accepted) accepted = accepted || Extension == extension;
  // The upper limit keeps the cast to UINT for the stream's length from cutting the size short.
  if (!accepted || Bytes.empty() || Bytes.size() > UINT_MAX) return nullptr;
  // GDI+ finds the format by the bytes: one that is not what the name says
  // is refused, as the name decides the decoder.
  const auto* bytes = reinterpret_cast<const BYTE*>(Bytes.data());
  // Each length test comes before its memcmp, so a file shorter than the signature is not read
  // past its end.
  const bool png = Bytes.size() >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
  const bool jpeg = Bytes.size() >= 3 && std::memcmp(bytes, "\xFF\xD8\xFF", 3) == 0;
  const bool bmp = Bytes.size() >= 2 && std::memcmp(bytes, "BM", 2) == 0;
  if ((Extension == ".png" && !png) || (Extension == ".bmp" && !bmp) ||
      ((Extension == ".jpg" || Extension == ".jpeg") && !jpeg)) {
    return nullptr;
  }
  // Declared before the bitmap and so destroyed after it: the bitmap still needs the stream while
  // it lives.
  TStream stream(SHCreateMemStream(bytes, static_cast<UINT>(Bytes.size())));
  if (stream.get() == nullptr) return nullptr;
  // The decoded bitmap reads from the stream as long as it lives: the copy
  // owns its pixels.
  Gdiplus::Bitmap decoded(stream.get());
  if (decoded.GetLastStatus() != Gdiplus::Ok) return nullptr;
  return CopyPicture(decoded);
}

TPicture CopyPicture(Gdiplus::Bitmap& Picture) {
  return FromArgb(ArgbPixels(Picture), Picture.GetWidth(), Picture.GetHeight());
}

TPicture DisabledPngPicture(Gdiplus::Bitmap& Normal, const std::string& Png) {
  TButtonPicture picture;
  if (!ReadPngFacts(Png, picture)) return nullptr;
  const std::vector<uint32_t> argb = ArgbPixels(Normal);
  picture.Pixels.reserve(argb.size());
  for (const uint32_t pixel : argb) {
    // For example 0x80FF4020 becomes red 255, green 64, blue 32 and alpha 128, or alpha 255 when
    // the PNG has no alpha.
    picture.Pixels.push_back({static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8),
                              static_cast<uint8_t>(pixel),
                              static_cast<uint8_t>(picture.HasAlpha ? pixel >> 24 : 255)});
  }
  const TButtonPicture disabled = DisabledPicture(picture);
  std::vector<uint32_t> out;
  out.reserve(disabled.Pixels.size());
  for (const TButtonPicture::TPixel& pixel : disabled.Pixels) {
    // Each channel is widened before its shift, so an alpha of 128 or more does not run into the
    // sign bit of an int.
    out.push_back(uint32_t{pixel.A} << 24 | uint32_t{pixel.R} << 16 | uint32_t{pixel.G} << 8 |
                  pixel.B);
  }
  return FromArgb(out, Normal.GetWidth(), Normal.GetHeight());
}

uint32_t PixelColour(Gdiplus::Bitmap& Picture, int X, int Y) {
  Gdiplus::Color colour;
  // A failed read, such as a point outside the picture, gives the same value as black.
  if (Picture.GetPixel(X, Y, &colour) != Gdiplus::Ok) return 0;
  // The mask drops alpha, so 0xFF3C3C3C compares equal to 0x3C3C3C.
  return colour.GetValue() & 0xFFFFFFu;
}

}  // namespace vask::win32
