// Texts and colours at the edge between the patcher and Qt: the program
// keeps UTF-8 and configuration bytes (in the ANSI code page) and colours
// written 0x00BBGGRR; Qt wants QString and QColor.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <string>

#include "platform/locale.h"

namespace vask {

inline QString Utf8Text(const std::string& Text) {
  return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

// A text of the configuration, read in the ANSI code page.
inline QString ConfigText(const std::string& Text) { return Utf8Text(AnsiToUtf8(Text)); }

// A colour as the configuration writes it: red in the low byte.
inline QColor ToolkitColour(int32_t Value) {
  const auto bgr = static_cast<uint32_t>(Value);
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

}  // namespace vask
