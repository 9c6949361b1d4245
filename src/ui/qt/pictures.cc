/*
 * Decodes skin pictures by extension and makes the disabled look of a PNG button. For the latter
 * the pixels are copied into a toolkit-free TButtonPicture, changed by DisabledPicture, and copied
 * back into a new QImage.
 */
#include "ui/qt/pictures.h"

#include <cstring>

#include "platform/stream.h"
#include "platform/text.h"
#include "ui/disabled_picture.h"

namespace vask {

QImage DecodePicture(const std::string& Bytes, const std::string& Extension,
                     std::initializer_list<const char*> Accepted) {
  bool accepted = false;
  // The comparison is exact, so the extension must come lower-cased and with its dot: ".PNG" ends
  // as a null image even if it is listed.
  for (const char* extension : Accepted) accepted = accepted || Extension == extension;
  if (!accepted) return {};
  const char* format = nullptr;
  if (Extension == ".bmp") {
    format = "BMP";
  } else if (Extension == ".jpg" || Extension == ".jpeg") {
    format = "JPEG";
  } else if (Extension == ".png") {
    format = "PNG";
  } else {
    return {};
  }
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(Bytes.data()), static_cast<int>(Bytes.size()),
                     format);
  return image;
}

QImage DisabledPngPicture(const QImage& Normal, const std::string& Png) {
  TButtonPicture picture;
  // The facts are read from the file's bytes, not from the decoded image, so both arguments must
  // belong to the same picture.
  if (Normal.isNull() || !ReadPngFacts(Png, picture)) return {};
  // Straight (not premultiplied) colours: a transparent pixel keeps the
  // colour the file gave it, which the transparent colour is compared with.
  const QImage pixels = Normal.convertToFormat(QImage::Format_ARGB32);
  const int width = pixels.width();
  const int height = pixels.height();
  picture.Pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      // Without HasAlpha every pixel counts as opaque, whatever the converted image holds.
      picture.Pixels.push_back({static_cast<uint8_t>(qRed(row[x])),
                                static_cast<uint8_t>(qGreen(row[x])),
                                static_cast<uint8_t>(qBlue(row[x])),
                                static_cast<uint8_t>(picture.HasAlpha ? qAlpha(row[x]) : 255)});
    }
  }
  const TButtonPicture disabled = DisabledPicture(picture);
  QImage out(width, height, QImage::Format_ARGB32);
  // Counts row by row, the order in which the pixels were pushed: with a width of 10, pixel (3, 2)
  // is entry 23.
  size_t i = 0;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x, ++i) {
      const TButtonPicture::TPixel& p = disabled.Pixels[i];
      row[x] = qRgba(p.R, p.G, p.B, p.A);
    }
  }
  return out;
}

}  // namespace vask
