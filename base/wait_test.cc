/*
 * Tests drive tQV_Wait through the headless windowing layer, or a hand-made surface, and read back
 * what each surface received: the layout, whether it is shown, and how many surfaces were made.
 * The cases cover geometry from a measured label, caption choice from the application's language,
 * the start and stop sequence, re-creating a lost window, and Layout as the first use. Each case
 * builds its own layer and wait object, so no state carries between them.
 */
#include "base/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include "base/application.h"
#include "base/text.h"
#include "base/windowing_headless.h"

namespace qvpa {
namespace {

TEST(WaitTest, GeometryFromTheLabelSize) {
  struct Case {
    PixelSize label;
    int32_t width, left, top;
  };
  // {155, 33} traced: 155*13/10 = 201, left (201-155)/2 = 23, top (50-33)/2 = 8; {123, 53} gives
  // top (50-53)/2 = -1.
  const Case cases[] = {
      {{100, 16}, 130, 15, 17},
      {{77, 16}, 100, 11, 17},   // 100.1: the fraction is dropped
      {{155, 33}, 201, 23, 8},   // 201.5
      {{10, 13}, 13, 1, 18},
      {{0, 0}, 0, 0, 25},
      {{123, 53}, 159, 18, -1},  // taller than the window: -1.5 rounds toward zero
      {{1, 51}, 1, 0, 0},        // -0.5 as well
  };
  for (const Case& c : cases) {
    HeadlessWindowing layer;
    // The measure ignores the caption, so "anything" below yields exactly c.label.
    layer.SetLabelMeasure([&c](const std::u16string&) { return c.label; });
    tQV_Wait wait([&layer] { return layer.CreateWaitSurface(); }, {});
    wait.SetText(u"anything");
    const WaitLayout& shown = layer.WaitReport().layout;
    const std::string where = std::to_string(c.label.width) + "x" + std::to_string(c.label.height);
    EXPECT_EQ(shown.client.width, c.width) << where;
    EXPECT_EQ(shown.client.height, 50) << where;
    EXPECT_EQ(shown.label_left, c.left) << where;
    EXPECT_EQ(shown.label_top, c.top) << where;
    EXPECT_EQ(shown.label.width, c.label.width) << where;
    EXPECT_EQ(shown.label.height, c.label.height) << where;
    EXPECT_FALSE(layer.WaitReport().shown);  // laid out, never drawn
  }
}

TEST(WaitTest, CaptionFollowsTheApplicationLanguage) {
  struct Case {
    std::u16string language, text, caption;
  };
  // Matching lowers the language first, so "EN" and "En" count as English, while "english" is not
  // "en" and stays Italian.
  const Case cases[] = {
      {u"", u"", u"Attendere prego ..."},
      {u"it", u"", u"Attendere prego ..."},
      {u"en", u"", u"Wait please ..."},
      {u"EN", u"Printing", u"Wait please ...\r\nPrinting"},
      {u"En", u"", u"Wait please ..."},
      {u"english", u"", u"Attendere prego ..."},
      {u"de", u"Stampa", u"Attendere prego ...\r\nStampa"},
  };
  // mkdtemp fills in the trailing XXXXXX of root in place, so root then names the directory it
  // made.
  std::string root = (std::filesystem::temp_directory_path() / "qvpa-wait-XXXXXX").string();
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  ::setenv("QVPA_LOG_DIR", root.c_str(), 1);
  for (const Case& c : cases) {
    auto layer = std::make_unique<HeadlessWindowing>();
    // Kept before the move below, since layer is null once the application owns it.
    const HeadlessWindowing& headless = *layer;
    tQV_Application app(std::vector<std::u16string>{u"host"}, std::move(layer));
    EXPECT_EQ(headless.WaitReport().surfaces, 0);  // no window until the first use
    app.SetLanguage(c.language);
    app.Wait().Start(c.text);
    EXPECT_EQ(headless.WaitReport().surfaces, 1);
    EXPECT_EQ(headless.WaitReport().layout.caption, c.caption) << ToUtf8(c.language);
    EXPECT_EQ(app.Wait().Layout().caption, c.caption);
  }
  ::unsetenv("QVPA_LOG_DIR");
  std::filesystem::remove_all(root);
}

TEST(WaitTest, StartAndStop) {
  HeadlessWindowing layer;  // 8 pixels per character, 16 per line
  tQV_Wait wait([&layer] { return layer.CreateWaitSurface(); },
                [] { return std::u16string(u"en"); });
  EXPECT_FALSE(wait.Started());
  wait.Stop();  // hiding what was never shown makes no window
  EXPECT_EQ(layer.WaitReport().surfaces, 0);

  wait.Start(u"");
  EXPECT_TRUE(wait.Started());
  EXPECT_TRUE(layer.WaitReport().shown);
  EXPECT_EQ(layer.WaitReport().layout.label.width, 15 * 8);  // "Wait please ..."
  // 15 * 8 = 120 wide, and 120*13/10 = 156.
  EXPECT_EQ(layer.WaitReport().layout.client.width, 156);

  // Shown again: only the caption changes; the window is as wide as the wider line needs.
  wait.Start(u"Printing the receipt");
  EXPECT_EQ(layer.WaitReport().layout.label.width, 20 * 8);
  EXPECT_EQ(layer.WaitReport().layout.label.height, 32);
  // 160*13/10 = 208; two 16-pixel lines give 32, and the top is (50-32)/2 = 9.
  EXPECT_EQ(layer.WaitReport().layout.client.width, 208);
  EXPECT_EQ(layer.WaitReport().layout.label_top, 9);

  wait.Stop();
  EXPECT_FALSE(wait.Started());
  EXPECT_FALSE(layer.WaitReport().shown);
  // Each Start calls Show, even on a window already shown.
  EXPECT_EQ(layer.WaitReport().shows, 2);
  EXPECT_EQ(layer.WaitReport().surfaces, 1);  // one window, made by the first Start
}

// A window that can be taken away under its surface, as a thread's end takes it on Windows.
class LosableSurface final : public WaitSurface {
 public:
  explicit LosableSurface(const bool& aLost) : lost_(aLost) {}
  PixelSize MeasureLabel(const std::u16string&) override { return {80, 16}; }
  void Apply(const WaitLayout&) override {}
  void Show() override {}
  void Hide() override { ++hides; }
  bool Lost() const override { return lost_; }

  static inline int hides = 0;

 private:
  const bool& lost_;
};

TEST(WaitTest, AWindowLostWithItsThreadIsMadeAgainOnTheNextUse) {
  // A deque, because push_back leaves references to earlier flags valid while each surface holds
  // one.
  std::deque<bool> lost;  // one flag per surface made
  tQV_Wait wait(
      [&lost] {
        lost.push_back(false);
        return std::make_unique<LosableSurface>(lost.back());
      },
      {});
  wait.Start(u"");
  wait.Start(u"again");
  EXPECT_EQ(lost.size(), 1u);
  lost.back() = true;
  LosableSurface::hides = 0;
  // Stop skips Hide on a lost window and does not go through Form, so no surface is made.
  wait.Stop();  // nothing left to hide, nothing made
  EXPECT_EQ(LosableSurface::hides, 0);
  EXPECT_EQ(lost.size(), 1u);
  // SetText reaches Form, which sees the lost window and makes a second surface.
  wait.Start(u"");
  EXPECT_EQ(lost.size(), 2u);
  EXPECT_TRUE(wait.Started());
  wait.Stop();
  EXPECT_EQ(LosableSurface::hides, 1);
}

TEST(WaitTest, LayoutMakesTheWindowWithTheStandardCaption) {
  HeadlessWindowing layer;
  tQV_Wait wait([&layer] { return layer.CreateWaitSurface(); }, {});
  // Layout with no window calls SetText(u""), giving 19 characters, 152 pixels, and 152*13/10 =
  // 197.
  EXPECT_EQ(wait.Layout().caption, u"Attendere prego ...");
  EXPECT_EQ(wait.Layout().client.width, 19 * 8 * 13 / 10);
  // The second Layout call finds the window made and makes none.
  EXPECT_EQ(layer.WaitReport().surfaces, 1);
  EXPECT_FALSE(layer.WaitReport().shown);
}

}  // namespace
}  // namespace qvpa
