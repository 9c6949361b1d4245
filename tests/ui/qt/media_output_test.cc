// Background music on Qt Multimedia with a real track. Where the machine has
// no audio device the patcher stays silent and nothing else changes; where
// it has one, a short track plays to its end, is reported stopped, and
// with Loop starts again.
#include "ui/qt/media_output.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <memory>
#include <string>

#include "config/modular_engine.h"
#include "platform/stream.h"
#include "support/temp_dir.h"
#include "ui/qt/gui_fixture.h"

namespace vask::test {
namespace {

// A WAV file of `Frames` silent 16-bit mono samples at 8000 Hz.
std::string SilentWav(uint32_t Frames) {
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
  };
  const uint32_t data = Frames * 2;
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
         le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

using MediaOutputTest = GuiFixture;

TEST_F(MediaOutputTest, PlaysWhereThereIsADeviceAndIsSilentWhereNot) {
  client_.Write("music/theme.wav", SilentWav(800));  // a tenth of a second
  MemoryStream text("[Config:BGM]\nFile='music/theme.wav' Loop=true Volume=40\n");
  TModularEngine parser;
  ASSERT_TRUE(parser.LoadFromStream(text));
  TEmbedOptions options(parser, client_.path());

  int stops = 0;
  TVaskPlayer* playing = nullptr;
  TVaskPlayer player(options.BGM, [&] {
    return std::make_unique<TQtMediaOutput>([&](int state) {
      ++stops;
      if (playing != nullptr) playing->PlayStateChange(state);
    });
  });
  playing = &player;
  if (QMediaDevices::audioOutputs().isEmpty()) {
    EXPECT_FALSE(player.HasMusic());
    player.Play();  // nothing to play: nothing happens
    return;
  }
  ASSERT_TRUE(player.HasMusic());
  player.Play();
  // The track ends and, with Loop, starts again and ends again.
  EXPECT_TRUE(WaitUntil([&] { return stops >= 2; }));
}

}  // namespace
}  // namespace vask::test
