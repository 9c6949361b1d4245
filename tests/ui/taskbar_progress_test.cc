/*
 * Checks the taskbar progress bar through a sink that writes each call it receives into a text
 * log, and checks how notice addresses are joined to a root. Progress events go into the bar,
 * which turns them into states and "done/total" values. The log is compared as a whole, so a
 * repeated or missing call fails as surely as a wrong one.
 */
#include "ui/taskbar_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/notice_url.h"

namespace vask {
namespace {

struct RecordingSink final : TTaskbarSink {
  void SetState(TState state) override {
    log.push_back(state == TState::kNone     ? "none"
                  : state == TState::kNormal ? "normal"
                                             : "marquee");
  }
  void SetValue(uint32_t done, uint32_t total) override {
    log.push_back(std::to_string(done) + "/" + std::to_string(total));
  }
  std::vector<std::string> log;
};

TEST(TaskbarProgressTest, MarqueeThenPartsOfTheTotalThenNothing) {
  RecordingSink sink;
  TVaskVirtualProgressbar bar(&sink);
  bar.Progress(uePart, IntegerPayload(0).get());  // same as before: untouched
  bar.Progress(ueMax, IntegerPayload(200).get());
  bar.Progress(uePart, IntegerPayload(50).get());
  bar.Progress(uePart, IntegerPayload(50).get());
  // 201 is above the total of 200, so it is stored and shown as 200/200.
  bar.Progress(uePart, IntegerPayload(201).get());
  bar.Progress(ueContext, StringPayload("ignored").get());
  bar.Finish(false);
  EXPECT_EQ(bar.PartsComplete(), 200u);
  // From Finish(false) on, the sink receives two "none" states and no further value, so a total of
  // 0 never shows as "0/0".
  bar.Progress(ueMax, IntegerPayload(0).get());
  bar.Finish(true);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"marquee", "normal", "0/200", "50/200", "200/200",
                                                "none", "none"}));
}

TEST(TaskbarProgressTest, VisibleFalseEndsItAndNoSinkShowsNothing) {
  RecordingSink sink;
  TVaskVirtualProgressbar bar(&sink);
  bar.Progress(ueVisible, FlagPayload(true).get());
  bar.Progress(ueVisible, FlagPayload(false).get());
  EXPECT_EQ(sink.log, (std::vector<std::string>{"marquee", "none"}));
  // Without a sink the count is still kept and capped: 20 of 10 reads back as 10.
  TVaskVirtualProgressbar silent(nullptr);
  silent.Progress(ueMax, IntegerPayload(10).get());
  silent.Progress(uePart, IntegerPayload(20).get());
  EXPECT_EQ(silent.PartsComplete(), 10u);
}

TEST(NoticeBoxURLTest, RelativeValuesAreJoinedToTheRootAsWritten) {
  const std::string root = "http://example.org/patch/";
  EXPECT_EQ(NoticeBoxURL("news.html", root), "http://example.org/patch/news.html");
  EXPECT_EQ(NoticeBoxURL("/news.html", root), "http://example.org/patch//news.html");
  EXPECT_EQ(NoticeBoxURL("HTTP://other/", root), "http://example.org/patch/HTTP://other/");
  EXPECT_EQ(NoticeBoxURL("http://other/n", root), "http://other/n");
  EXPECT_EQ(NoticeBoxURL("https://other/n", root), "https://other/n");
  EXPECT_EQ(NoticeBoxURL("file:///srv/n.html", root), "file:///srv/n.html");
}

}  // namespace
}  // namespace vask
