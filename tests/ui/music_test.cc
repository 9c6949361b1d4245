/*
 * Checks which track the background music player picks, and what it asks of the audio output.
 * Options are parsed from a configuration text, and the player gets a factory that makes a fake
 * output. The fake writes its calls into a log that belongs to the fixture, so the log can still
 * be read after the player is gone. Tests play the part of the device by reporting state changes
 * to the player.
 */
#include "ui/music.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/modular_engine.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

struct Calls {
  std::vector<std::string> log;
  // Stays at -1 until Open is called, which 0 could not show, being a valid volume.
  int opened_at = -1;
  bool open_fails = false;
};

class FakeOutput final : public TMediaOutput {
 public:
  explicit FakeOutput(Calls& calls) : calls_(calls) {}
  bool Open(uint8_t volume) override {
    calls_.opened_at = volume;
    return !calls_.open_fails;
  }
  void SetSource(const std::string& path) override {
    // Just the file name is logged, so the expected text does not depend on the temporary folder.
    calls_.log.push_back("source " + path.substr(path.find_last_of("/\\") + 1));
  }
  void Start() override { calls_.log.push_back("start"); }
  void Stop() override { calls_.log.push_back("stop"); }
  void Close() override { calls_.log.push_back("close"); }

 private:
  Calls& calls_;
};

class MusicTest : public testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = GetCurrentDir();
    // Relative music paths are looked up from the client folder. TearDown goes back before that
    // folder is removed, since members are destroyed after it.
    SetCurrentDir(client_.path());
    // A fixed seed makes the random picks the same in each run.
    SeedRandom(1);
  }
  void TearDown() override { SetCurrentDir(old_dir_); }

  // The result refers into options_, so it holds good until the next call replaces that object.
  const TOptionsBGM& Options(const std::string& bgm) {
    MemoryStream text("[Config:BGM]\n" + bgm + "\n");
    parser_ = std::make_unique<TModularEngine>();
    EXPECT_TRUE(parser_->LoadFromStream(text));
    options_ = std::make_unique<TEmbedOptions>(*parser_, client_.path());
    return options_->BGM;
  }
  std::unique_ptr<TVaskPlayer> Player(const TOptionsBGM& options) {
    // Counts how often an output is asked for, which tells "no device needed" from "device failed
    // to open".
    return std::make_unique<TVaskPlayer>(options, [this] {
      ++made_;
      return std::make_unique<FakeOutput>(calls_);
    });
  }

  test::TempDir client_;
  std::string old_dir_;
  std::unique_ptr<TModularEngine> parser_;
  std::unique_ptr<TEmbedOptions> options_;
  Calls calls_;
  int made_ = 0;
};

TEST_F(MusicTest, NothingToPlayMeansNoPlayerAndSilence) {
  struct Case {
    const char* name;
    std::string bgm;
    bool open_fails;
  };
  client_.Write("theme.ogg", "ogg");
  for (const Case& c : {Case{"NoOptions", "", false}, Case{"MissingFile", "File='gone.ogg'", false},
                        Case{"NotMusic", "File='notes.txt'", false},
                        Case{"NoAudioDevice", "File='theme.ogg'", true}}) {
    SCOPED_TRACE(c.name);
    calls_ = {};
    calls_.open_fails = c.open_fails;
    made_ = 0;
    auto player = Player(Options(c.bgm));
    EXPECT_FALSE(player->HasMusic());
    player->Play();
    player->PlayStateChange(TVaskPlayer::kStopped);
    EXPECT_TRUE(calls_.log.empty());
    // With nothing to play the audio device is not touched at all. With a track it is tried once,
    // and a failed open leaves the player silent.
    EXPECT_EQ(made_, c.open_fails ? 1 : 0);
  }
}

TEST_F(MusicTest, WithoutLoopOneTrackPlaysOnce) {
  client_.Write("theme.ogg", "ogg");
  auto player = Player(Options("File='theme.ogg' Volume=150"));
  ASSERT_TRUE(player->HasMusic());
  EXPECT_EQ(calls_.opened_at, 100) << "the volume arrives clamped";
  player->Play();
  player->PlayStateChange(3);  // playing: nothing to do
  player->PlayStateChange(TVaskPlayer::kStopped);
  player.reset();
  // Play hands over the source without a separate start. The stop and the end of the player add
  // one close and one stop, and no second source.
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"source theme.ogg", "close", "stop"}));
}

TEST_F(MusicTest, WithLoopEveryStopPicksAgainAmongAllTracks) {
  for (const char* name : {"music/a.ogg", "music/b.mp3", "music/c.wav", "music/readme.txt"}) {
    client_.Write(name, "x");
  }
  auto player = Player(Options("Directory='music' Loop=true"));
  ASSERT_TRUE(player->HasMusic());
  player->Play();
  // Many rounds, so that each of the three tracks is picked at least once.
  for (int i = 0; i < 60; ++i) player->PlayStateChange(TVaskPlayer::kStopped);
  std::set<std::string> sources;
  int starts = 0;
  for (const std::string& call : calls_.log) {
    // 7 is the length of "source ".
    if (call.rfind("source ", 0) == 0) sources.insert(call.substr(7));
    starts += call == "start";
  }
  // The text file in the same folder must not be picked.
  EXPECT_EQ(sources, (std::set<std::string>{"a.ogg", "b.mp3", "c.wav"}));
  // One start for each reported stop. The first Play adds none.
  EXPECT_EQ(starts, 60);
}

}  // namespace
}  // namespace vask
