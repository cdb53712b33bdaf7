// The message box's rules without a window: markup, bold runs, buttons, sizes, keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/Dpi.h"
#include "ui/MsgBoxRules.h"

namespace {

TEST(ConvertMarkup, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a<P>b", "a\r\nb"},
      {"a<p>b<T>c<t>d", "a\r\nb\tc\td"},
      {"a\\\\nb\\\\tc", "a\r\nb\tc"},  // the three characters \, \, n
      {"a\\nb", "a\\nb"},               // one backslash is no markup
      {"<P<p>>", "<P\r\n>"},
      {"<B>bold</B>", "<B>bold</B>"},  // bold is the second step's
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertMarkup(c.in), c.out) << c.in;
}

TEST(SplitBoldRuns, Table) {
  struct Case {
    const char* in;
    const char* plain;
    std::vector<TBoldRun> runs;
  } cases[] = {
      {"<b>x</B>y", "xy", {{0, 1}}},
      {"<B>x</b> and <b>yy</B>", "x and yy", {{0, 1}, {6, 8}}},
      // A "</B>" before the next "<b>" is removed and that run stays normal.
      {"a</B>b<B>c</B>d", "abcd", {}},
      {"a<b>b</B>c</b>d<b>e</b>", "abcde", {{1, 2}}},
      // The heading form: "<<b>" loses its first character; "<<B>" is no heading.
      {"<<b>CONFIRM</b>\r\n\r\nText\r\n", "CONFIRM\r\n\r\nText\r\n", {{0, 7}}},
      {"<<B>x", "<x", {}},
      // Unbalanced and nested tags: no run past the text.
      {"<b>x", "x", {}},
      {"x</b>", "x", {}},
      {"<b>a<b>b</b>c</b>", "abc", {{0, 2}, {1, 3}}},
      {"<b></b>", "", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<TBoldRun> runs;
    EXPECT_EQ(SplitBoldRuns(c.in, runs), c.plain) << c.in;
    EXPECT_EQ(runs, c.runs) << c.in;
  }
}

TEST(HeadingText, KindNamesInCapitalsOthersAsGiven) {
  EXPECT_EQ(HeadingText("Confirm", "Go?"), "<<b>CONFIRM</b><P><P>Go?<P>");
  EXPECT_EQ(HeadingText("Best\xE4tigen", "Go?"), "<<b>Best\xE4tigen</b><P><P>Go?<P>");
  std::vector<TBoldRun> runs;
  EXPECT_EQ(SplitBoldRuns(ConvertMarkup(HeadingText("Error", "x")), runs), "ERROR\r\n\r\nx\r\n");
  EXPECT_EQ(runs, (std::vector<TBoldRun>{{0, 5}}));
}

TEST(ButtonsOfStyle, SetsDefaultsAndCaptions) {
  auto results = [](uint32_t style) {
    std::vector<int> r;
    for (const TMsgButton& b : ButtonsOfStyle(style)) r.push_back(b.result);
    return r;
  };
  EXPECT_EQ(results(0x10), (std::vector<int>{1}));
  EXPECT_EQ(results(0x21), (std::vector<int>{1, 2}));
  EXPECT_EQ(results(0x02), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(results(0x03), (std::vector<int>{6, 7, 2}));
  EXPECT_EQ(results(0x24), (std::vector<int>{6, 7}));
  EXPECT_EQ(results(0x05), (std::vector<int>{4, 2}));
  EXPECT_TRUE(results(0x06).empty());
  EXPECT_TRUE(results(0x0F).empty());

  EXPECT_EQ(DefaultButtonSlot(0x100, 2), 1);
  EXPECT_EQ(DefaultButtonSlot(0x200, 2), 0);  // modulo the count
  EXPECT_EQ(DefaultButtonSlot(0x200, 3), 2);
  EXPECT_EQ(DefaultButtonSlot(0x300, 0), 0);

  const std::string list = "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|";
  EXPECT_EQ(ButtonCaption(list, ButtonsOfStyle(0x02)[2].captionIndex), "&Ignore");
  EXPECT_EQ(ButtonCaption("|&Ja|", 3), "");  // missing captions give empty buttons
}

TEST(MeasuredLines, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(MeasuredLines(""), (V{" "}));
  EXPECT_EQ(MeasuredLines("a"), (V{"a"}));
  EXPECT_EQ(MeasuredLines("a\r\n"), (V{"a"}));
  EXPECT_EQ(MeasuredLines("a\r\n\r\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(MeasuredLines("\r\nb"), (V{"", "b"}));
  EXPECT_EQ(MeasuredLines("\r\n"), (V{" "}));
}

TEST(BoxGeometry, TextBlockFromMeasuredLines) {
  // Each line 10 wider than measured; one line height per started 600 pixels.
  EXPECT_EQ(TextBlockSize({100}, 13), (TSize{110, 13}));
  EXPECT_EQ(TextBlockSize({100, 250, 0}, 13), (TSize{260, 39}));
  EXPECT_EQ(TextBlockSize({599}, 13), (TSize{600, 13}));
  EXPECT_EQ(TextBlockSize({600}, 13), (TSize{600, 26}));
  EXPECT_EQ(TextBlockSize({1300, 20}, 16), (TSize{600, 64}));
}

TEST(BoxGeometry, BoxAroundTextControl) {
  const TFrameMetrics m{4, 4, 19};
  struct Case {
    TSize text, box;
  } cases[] = {
      {{110, 13}, {360, 13 + 36 + 90 + 8 + 19}},         // narrow: the 360 minimum
      {{199, 38}, {199 + 54 + 128 + 8, 38 + 36 + 90 + 8 + 19}},  // wide padding below 200
      {{200, 39}, {360, 39 + 36 + 64 + 8 + 19}},                 // 326: the minimum again
      {{300, 39}, {300 + 54 + 64 + 8, 39 + 36 + 64 + 8 + 19}},
      {{610, 52}, {610 + 54 + 64 + 8, 52 + 36 + 64 + 8 + 19}},
  };
  for (const Case& c : cases) EXPECT_EQ(BoxSize(c.text, m), c.box) << c.text.cx << "x" << c.text.cy;
  // A 150-pixel text in the minimal box would be 64+54+128+8 = 304 wide without the minimum.
  EXPECT_EQ(BoxSize({150, 13}, m).cx, kMinBoxWidth);
}

TEST(BoxGeometry, PlacesOfTextAndButtons) {
  EXPECT_EQ(TextControlPlace({352, 140}, {110, 13}), (TRect{148, 45, 110, 56}));
  EXPECT_EQ(TextControlPlace({728, 160}, {610, 52}), (TRect{86, 36, 610, 85}));
  // The rightmost button's left edge at CW - 80; the others touch it on the left.
  EXPECT_EQ(ButtonPlace({352, 140}, 2, 3), (TRect{272, 111, 70, 23}));
  EXPECT_EQ(ButtonPlace({352, 140}, 1, 3), (TRect{202, 111, 70, 23}));
  EXPECT_EQ(ButtonPlace({352, 140}, 0, 3), (TRect{132, 111, 70, 23}));
  EXPECT_EQ(ButtonPlace({352, 140}, 0, 1), (TRect{272, 111, 70, 23}));
}

// The same box at 144 and 192 DPI: every distance scaled, so 192 is exactly twice 96.
TEST(BoxGeometry, ScaledToTheWindowsDpi) {
  EXPECT_EQ(ScaleToDpi(70, 96), 70);
  EXPECT_EQ(ScaleToDpi(23, 144), 35);  // 34.5 rounds up, as MulDiv does
  EXPECT_EQ(ScaleToDpi(-11, 144), -17);
  EXPECT_EQ(PointsAtDpi(8, 96), 11);
  EXPECT_EQ(PointsAtDpi(8, 144), 16);
  EXPECT_EQ(TextBlockSize({1200}, 26, 1200, 192), (TSize{1200, 52}));
  const TBoxMetrics at192{192, {140, 46}, 2};
  EXPECT_EQ(BoxSize({240, 26}, {8, 8, 38}, at192), (TSize{720, 332}));  // {360, 166} at 96
  const TBoxMetrics at144{144, {105, 35}, 3};
  EXPECT_EQ(ButtonPlace({528, 210}, 2, 3, at144), (TRect{408, 166, 105, 35}));
  EXPECT_EQ(ButtonPlace({528, 210}, 0, 3, at144), (TRect{198, 166, 105, 35}));
  EXPECT_EQ(TextControlPlace({528, 210}, {165, 20}, at144).y, (210 - 55 - 20) / 2);
}

// Buttons: at least 70 x 23 (scaled), as wide as the widest caption needs with 8 pixels
// on either side, as high as the font needs with 5 above and below; one size for all.
TEST(BoxGeometry, ButtonsFitTheirCaptions) {
  struct Case {
    const char* what;
    std::vector<int> captions;
    int height, dpi;
    TSize button;
  } cases[] = {
      {"OK, Cancel at 8 points", {17, 35}, 13, 96, {70, 23}},
      {"caption of exactly 54", {54}, 13, 96, {70, 23}},
      {"Wiederholen at 8 points", {52, 58, 49}, 13, 96, {74, 23}},
      {"12 points: taller font", {40, 60}, 19, 96, {76, 29}},
      {"144 DPI, short captions", {27, 52}, 20, 144, {105, 35}},
      {"192 DPI, Wiederholen", {104, 116}, 26, 192, {148, 46}},
  };
  for (const Case& c : cases) EXPECT_EQ(ButtonSize(c.captions, c.height, c.dpi), c.button) << c.what;
}

// Whole boxes planned in a work area: buttons, text control and window, never larger than
// the screen, whatever the text asks.
TEST(BoxGeometry, PlannedBoxesStayInsideTheWorkArea) {
  struct Case {
    const char* what;
    std::vector<int> lines;
    std::vector<int> captions;
    int dpi;
    TSize work;
    TSize box, text;
    bool scrolls;
  } cases[] = {
      {"short text, 96 DPI", {100}, {17, 35}, 96, {1024, 768}, {360, 166}, {120, 13}, false},
      {"short text, 800x600", {100}, {17, 35}, 96, {800, 600}, {360, 166}, {120, 13}, false},
      {"three wide German buttons", {100}, {120, 110, 100}, 96, {1024, 768}, {436, 166}, {120, 13}, false},
      {"long line wraps at 600", {1300}, {17}, 96, {800, 600}, {736, 166}, {610, 39}, false},
      {"long line at 192 DPI, 800x600: wraps at 528", {2600}, {34}, 192, {800, 600}, {800, 384}, {548, 130}, false},
      {"100 lines, 1024x768: scrolls", std::vector<int>(100, 100), {17}, 96, {1024, 768}, {360, 768}, {137, 641}, true},
      {"100 lines, 800x600: scrolls", std::vector<int>(100, 100), {17}, 96, {800, 600}, {360, 600}, {137, 473}, true},
      {"buttons wider than the screen share it", {100}, {400, 400, 400}, 96, {800, 600}, {799, 166}, {120, 13}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBoxInput in;
    in.lineWidths = c.lines;
    in.captionWidths = c.captions;
    in.dpi = c.dpi;
    in.lineHeight = in.captionHeight = ScaleToDpi(13, c.dpi);
    in.frame = {ScaleToDpi(4, c.dpi), ScaleToDpi(4, c.dpi), ScaleToDpi(19, c.dpi)};
    in.work = c.work;
    const TBoxPlan p = PlanBox(in);
    EXPECT_EQ(p.box, c.box);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.scrolls, c.scrolls);
    EXPECT_LE(p.box.cx, c.work.cx);
    EXPECT_LE(p.box.cy, c.work.cy);
    // The buttons fit in the window's client width (frame off) with 10 pixels each side.
    EXPECT_LE(p.metrics.buttonCount * p.metrics.button.cx + 2 * ScaleToDpi(10, c.dpi),
              p.box.cx - 2 * in.frame.frameX);
    // However far the bold-fit rule widens the text, the box stays on the screen.
    EXPECT_EQ(FittedBoxSize({p.maxTextWidth, p.text.cy}, in.frame, p.metrics, c.work).cx,
              std::min(c.work.cx, BoxSize({p.maxTextWidth, p.text.cy}, in.frame, p.metrics).cx));
    EXPECT_LE(BoxSize({p.maxTextWidth, p.text.cy}, in.frame, p.metrics).cx, c.work.cx);
  }
}

TEST(AccessKeys, LettersAndCharacters) {
  const std::vector<std::string> yesNo = {"&Yes", "&No"};
  EXPECT_EQ(SlotForKey(yesNo, 'N'), 1);
  EXPECT_EQ(SlotForKey(yesNo, 'Y'), 0);
  EXPECT_EQ(SlotForKey(yesNo, 'X'), -1);
  EXPECT_EQ(SlotForKey(yesNo, 0x1B), -1);  // Escape selects nothing
  EXPECT_EQ(SlotForKey({"&Abort", "&Retry", "&Ignore"}, 0x61), -1);  // number pad 1 is no "A"
  EXPECT_EQ(SlotForKey({"&Abort", "&Retry", "&Ignore"}, 0x72), -1);  // F3 is no "R"
  EXPECT_EQ(SlotForKey({"O&K", "Cancel"}, 'K'), 0);
  EXPECT_EQ(SlotForKey({"OK", "Cancel"}, 'C'), 1);   // no "&": the first character
  EXPECT_EQ(SlotForKey({"&Go", "&Get"}, 'G'), 1);    // the rightmost match
  EXPECT_EQ(SlotForKey({"", "&"}, 'A'), -1);

  EXPECT_EQ(SlotForChar(yesNo, 'n'), 1);
  EXPECT_EQ(SlotForChar(yesNo, 'Y'), 0);
  EXPECT_EQ(SlotForChar({"&Go", "&Get"}, 'g'), 0);   // the leftmost match
  EXPECT_EQ(SlotForChar({"X"}, 'X'), -1);            // one character is too short
  EXPECT_EQ(AccessLetter("&ignore"), 'I');
  EXPECT_EQ(AccessLetter(""), 0);
}

}  // namespace
