// Pictures of the skin on Windows: decoded by GDI+ from the bytes the
// configuration archive holds, by the extension of their name, into 32-bit
// ARGB bitmaps that own their pixels.
//
// Ownership: a TPicture owns its bitmap; a TGdiplus session must outlive
// every picture. Main thread only.
#pragma once

#include <windows.h>
// GDI+ needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out, and
// min and max, which NOMINMAX takes away.
#include <objidl.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace vask::win32 {

// GDI+ for the life of this object.
class TGdiplus {
 public:
  TGdiplus();
  ~TGdiplus();
  TGdiplus(const TGdiplus&) = delete;
  TGdiplus& operator=(const TGdiplus&) = delete;
  bool ok() const { return fToken != 0; }

 private:
  ULONG_PTR fToken = 0;
};

using TPicture = std::unique_ptr<Gdiplus::Bitmap>;

// Decodes `Bytes` as the format its extension names (".bmp", ".jpg",
// ".jpeg", ".png") when that extension is one of `Accepted`; null for any
// other extension or bytes that do not decode.
TPicture DecodePicture(const std::string& Bytes, const std::string& Extension,
                       std::initializer_list<const char*> Accepted);

// An independent copy.
TPicture CopyPicture(Gdiplus::Bitmap& Picture);

// The disabled look of a PNG button picture: grey, then half transparent.
// `Png` is the file the picture came from.
TPicture DisabledPngPicture(Gdiplus::Bitmap& Normal, const std::string& Png);

// The colour at x, y as 0xRRGGBB.
uint32_t PixelColour(Gdiplus::Bitmap& Picture, int X, int Y);

}  // namespace vask::win32
