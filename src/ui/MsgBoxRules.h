// The rules of the markup message box that need no window: the markup, the bold runs,
// the button sets, the box geometry from measured sizes and the access letters. The
// Windows side (VnMsgBox_win.cpp) measures and draws; everything it decides comes from here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Style bits the box reads; the low bits follow the Windows message-box flags.
constexpr uint32_t kMbButtonMask = 0x0000000F;
constexpr uint32_t kMbIconMask = 0x000000F0;
constexpr uint32_t kMbDefButtonMask = 0x00000F00;
constexpr uint32_t kMbRight = 0x00080000;
constexpr uint32_t kMbRtlReading = 0x00100000;
constexpr uint32_t kMbNoClose = 0x10000000;

// Results in the Windows numbering; 0 = closed by the Close command.
enum TMsgBoxResult : int {
  kIdClosed = 0, kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5,
  kIdYes = 6, kIdNo = 7,
};

inline constexpr char kKindNames[] = "|Error|Attention|Confirm|";

// "\\n" and "<P>" become CR LF, "\\t" and "<T>" TAB (tags in any letter case).
std::string ConvertMarkup(const std::string& text);

struct TBoldRun {
  int start, end;  // character positions in the plain text, end exclusive
  bool operator==(const TBoldRun&) const = default;
};
// Takes the "<B>" ... "</B>" tags (any case) out of a converted text. A "</B>" found
// before the next "<B>" is dropped and that "<B>" gives no run. A leading "<<b>" (the
// heading form) loses its first character.
std::string SplitBoldRuns(const std::string& converted, std::vector<TBoldRun>& runs);

// The heading form of mode 0: the title in capitals when it is one of the kind names.
std::string HeadingText(const std::string& title, const std::string& text);

struct TMsgButton {
  int captionIndex;  // into the button list OK, Cancel, Yes, No, Abort, Retry, Ignore
  int result;
};
// The buttons of the style's set, left to right; none for a set above 5.
std::vector<TMsgButton> ButtonsOfStyle(uint32_t style);
// The default button's slot: bits 8 to 11 modulo the count (0 without buttons).
int DefaultButtonSlot(uint32_t style, int count);

// Lines as the box measures them: split at CR LF; an empty text counts as one blank;
// a line counts when it is non-empty or text follows it (so a final CR LF adds none);
// a lone CR LF counts as a blank too.
std::vector<std::string> MeasuredLines(const std::string& plain);

struct TSize {
  int cx, cy;
  bool operator==(const TSize&) const = default;
};
// Where something sits in a client area: x, y, width, height.
struct TRect {
  int x, y, cx, cy;
  bool operator==(const TRect&) const = default;
};

// Every constant below is in pixels at 96 DPI; a box scales them to its window's DPI.
constexpr int kMaxLineWidth = 600;
constexpr int kMinBoxWidth = 360;
constexpr int kBandWidth = 54;       // the blue band on the left
constexpr int kButtonBand = 36;      // the button band at the bottom, around 23-pixel buttons
constexpr int kButtonWidth = 70;
constexpr int kButtonHeight = 23;

// What the box's geometry depends on besides the text: the DPI and its buttons' size.
// The defaults are the box at 96 DPI with buttons of their specified size.
struct TBoxMetrics {
  int dpi = 96;
  TSize button{kButtonWidth, kButtonHeight};
  int buttonCount = 0;  // 0: the buttons ask for no width of their own
  int S(int px) const;  // px at 96 DPI scaled to dpi
  int BandWidth() const { return S(kBandWidth); }
  // The band grows with its buttons: 7 pixels above a button (both lines included) and
  // 6 below it.
  int ButtonBand() const { return button.cy + S(kButtonBand - kButtonHeight); }
};

// The text block from each line's pixel width: every line is 10 pixels wider than
// measured and wraps once per maxLineWidth pixels; the width stops at maxLineWidth.
TSize TextBlockSize(const std::vector<int>& lineWidths, int lineHeight,
                    int maxLineWidth = kMaxLineWidth, int dpi = 96);

// The box's outer size around a text control of the given size.
struct TFrameMetrics {
  int frameX, frameY, caption;  // sizing-frame width and height, caption height
};
TSize BoxSize(TSize text, const TFrameMetrics& m, const TBoxMetrics& bm = {});
// Where the text control sits in a client area.
TRect TextControlPlace(TSize client, TSize text, const TBoxMetrics& bm = {});
// The button of a slot (slot 0 leftmost) among count buttons; they touch, the rightmost
// ends 10 pixels from the right edge.
TRect ButtonPlace(TSize client, int slot, int count, const TBoxMetrics& bm = {});

// One size for all buttons of a box: at least the specified 70 x 23 (scaled), wide enough
// for the widest caption (as measured in the box's font, "&" taken out) with 8 pixels on
// each side, and high enough for the font with 5 pixels above and below.
TSize ButtonSize(const std::vector<int>& captionWidths, int captionHeight, int dpi);

// The whole plan of a box before its window is sized: buttons, text control and box, all
// kept inside the work area whatever the text asks for. Too wide a text wraps in a
// narrower control; too tall a text scrolls.
struct TBoxInput {
  std::vector<int> lineWidths;  // measured lines of the plain text
  int lineHeight = 13;
  std::vector<int> captionWidths;  // one per button
  int captionHeight = 13;
  int dpi = 96;
  TFrameMetrics frame{4, 4, 19};
  int scrollBarWidth = 17;
  TSize work{1024, 768};  // the monitor's work area
};
struct TBoxPlan {
  TBoxMetrics metrics;
  TSize measured;        // the text block as measured (already wrapped to fit)
  TSize text;            // the text control
  TSize box;             // the window
  int maxTextWidth = 0;  // the widest text control the work area leaves room for
  bool scrolls = false;  // the text is taller than the work area leaves: scroll bar
};
TBoxPlan PlanBox(const TBoxInput& in);
// The box around a text control (after the bold-fit rule changed it), cut to the work area.
TSize FittedBoxSize(TSize text, const TFrameMetrics& m, const TBoxMetrics& bm, TSize work);

// The letter that picks a button by key: the capital after the first "&", else the
// first character in capitals; 0 for an empty caption.
char AccessLetter(const std::string& caption);
// The slot a typed character picks: the leftmost caption whose second character is
// the character or its capital; -1 for none.
int SlotForChar(const std::vector<std::string>& captions, char typed);
// The slot a key-down of a letter picks: the rightmost button with that access
// letter; -1 for none (or when the key is no letter).
int SlotForKey(const std::vector<std::string>& captions, unsigned virtualKey);

// The caption of one button: the item of the list, "" when the list lacks it.
std::string ButtonCaption(const std::string& buttonList, int captionIndex);
