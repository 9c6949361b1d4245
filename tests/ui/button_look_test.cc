// Which picture a skinned button shows as the pointer moves over it and as
// it is enabled and disabled, whatever toolkit draws it.
#include "ui/button_look.h"

#include <gtest/gtest.h>

namespace vask {
namespace {

using TSlot = TButtonLook::TSlot;

TButtonLook AllPictures() {
  TButtonLook look;
  for (const TSlot slot : {TSlot::kNormal, TSlot::kHover, TSlot::kDown, TSlot::kDisabled}) {
    look.SetPresent(slot, true);
  }
  return look;
}

TEST(ButtonLookTest, APointerThatEntersPressesAndReleasesClicksOnce) {
  TButtonLook look = AllPictures();
  look.Enter();
  EXPECT_EQ(look.Shown(), TSlot::kHover);
  look.Press();
  EXPECT_EQ(look.Shown(), TSlot::kDown);
  EXPECT_TRUE(look.Release(true));
  EXPECT_EQ(look.Shown(), TSlot::kNormal);
  // A second release without a press is no click.
  EXPECT_FALSE(look.Release(true));
  look.Leave();
  EXPECT_EQ(look.Shown(), TSlot::kNormal);
}

TEST(ButtonLookTest, AReleaseElsewhereOrOfAnotherButtonIsNoClick) {
  TButtonLook look = AllPictures();
  look.Press();
  EXPECT_FALSE(look.Release(false));
  EXPECT_EQ(look.Shown(), TSlot::kHover);
}

TEST(ButtonLookTest, ADisabledButtonShowsItsDisabledPictureWhateverThePointerDoes) {
  TButtonLook look = AllPictures();
  look.SetEnabled(false);
  EXPECT_EQ(look.Shown(), TSlot::kDisabled);
  look.Enter();
  look.Press();
  EXPECT_FALSE(look.Release(true));
  EXPECT_EQ(look.Shown(), TSlot::kDisabled);
  // A press before the button was disabled does not click after it.
  look.SetEnabled(true);
  EXPECT_EQ(look.Shown(), TSlot::kNormal);
  look.Press();
  look.SetEnabled(false);
  look.SetEnabled(true);
  EXPECT_FALSE(look.Release(true));
}

TEST(ButtonLookTest, MissingPicturesLeaveTheShownOneInPlace) {
  TButtonLook look;
  look.SetPresent(TSlot::kNormal, true);
  look.Enter();
  look.Press();
  EXPECT_EQ(look.Shown(), TSlot::kNormal);
  EXPECT_TRUE(look.Release(true));
  // A disabled button without a disabled picture shows nothing.
  look.SetEnabled(false);
  EXPECT_EQ(look.Shown(), TSlot::kDisabled);
  EXPECT_FALSE(look.Present(look.Shown()));
}

}  // namespace
}  // namespace vask
