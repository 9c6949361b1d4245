// Pictures of the skin: read through the configuration archive and decoded
// by the extension of their name, as every skinned element does.
#pragma once

#include <QImage>
#include <initializer_list>
#include <optional>
#include <string>

#include "config/conf_stream.h"
#include "ui/skin.h"

namespace vask {

// Decodes `Bytes` as the format its extension names, when that extension is
// one of `Accepted` (".bmp", ".jpg", ".jpeg", ".png"); a null image for any
// other extension or bytes that do not decode.
QImage DecodePicture(const std::string& Bytes, const std::string& Extension,
                     std::initializer_list<const char*> Accepted);

// The disabled look of a PNG button picture: grey, then half transparent.
// `Png` is the file the picture came from.
QImage DisabledPngPicture(const QImage& Normal, const std::string& Png);

}  // namespace vask
