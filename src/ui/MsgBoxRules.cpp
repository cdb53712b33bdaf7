#include "ui/MsgBoxRules.h"

#include <algorithm>

#include "support/VnSUB.h"
#include "ui/Dpi.h"

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

// Every occurrence of what (compared in capitals when ignoreCase) replaced, scanning
// left to right so that a replacement is never searched again.
std::string ReplaceAllOf(const std::string& text, const std::string& what, const std::string& with,
                         bool ignoreCase) {
  const std::string hay = ignoreCase ? UpperAscii(text) : text;
  const std::string needle = ignoreCase ? UpperAscii(what) : what;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at; (at = hay.find(needle, from)) != std::string::npos; from = at + needle.size()) {
    out.append(text, from, at - from);
    out += with;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

std::string ConvertMarkup(const std::string& text) {
  std::string s = ReplaceAllOf(text, "\\\\n", "\r\n", false);
  s = ReplaceAllOf(s, "\\\\t", "\t", false);
  s = ReplaceAllOf(s, "<P>", "\r\n", true);
  return ReplaceAllOf(s, "<T>", "\t", true);
}

std::string SplitBoldRuns(const std::string& converted, std::vector<TBoldRun>& runs) {
  runs.clear();
  std::string text = converted;
  if (text.rfind("<<b>", 0) == 0) text.erase(0, 1);
  // Deletions happen at the same place in both, so positions found in the capitals
  // copy hold in the text.
  std::string caps = UpperAscii(text);
  // Nested tags ("<b>a<b>b</b>c</b>") delete inside a run already recorded: its ends
  // move with the text so that no run reaches past it.
  auto erase = [&](size_t at, size_t n) {
    text.erase(at, n);
    caps.erase(at, n);
    for (TBoldRun& r : runs) {
      if (r.start > static_cast<int>(at)) r.start = std::max(static_cast<int>(at), r.start - static_cast<int>(n));
      if (r.end > static_cast<int>(at)) r.end = std::max(static_cast<int>(at), r.end - static_cast<int>(n));
    }
  };
  for (;;) {
    const size_t p = caps.find("<B>");
    if (p == std::string::npos) break;
    erase(p, 3);
    const size_t q = caps.find("</B>");
    if (q != std::string::npos && q > p) {
      erase(q, 4);
      runs.push_back({static_cast<int>(p), static_cast<int>(q)});
    }
  }
  // A closing tag left over (before its opening one, or unpaired) is dropped.
  for (size_t q; (q = caps.find("</B>")) != std::string::npos;) erase(q, 4);
  return text;
}

std::string HeadingText(const std::string& title, const std::string& text) {
  const std::string kinds = kKindNames;
  const std::string heading = kinds.find(title) != std::string::npos ? UpperAscii(title) : title;
  return "<<b>" + heading + "</b><P><P>" + text + "<P>";
}

std::vector<TMsgButton> ButtonsOfStyle(uint32_t style) {
  switch (style & kMbButtonMask) {
    case 0: return {{0, kIdOk}};
    case 1: return {{0, kIdOk}, {1, kIdCancel}};
    case 2: return {{4, kIdAbort}, {5, kIdRetry}, {6, kIdIgnore}};
    case 3: return {{2, kIdYes}, {3, kIdNo}, {1, kIdCancel}};
    case 4: return {{2, kIdYes}, {3, kIdNo}};
    case 5: return {{5, kIdRetry}, {1, kIdCancel}};
    default: return {};
  }
}

int DefaultButtonSlot(uint32_t style, int count) {
  if (count <= 0) return 0;
  return static_cast<int>((style & kMbDefButtonMask) >> 8) % count;
}

std::vector<std::string> MeasuredLines(const std::string& plain) {
  std::vector<std::string> lines;
  std::string rest = plain.empty() ? std::string(" ") : plain;
  while (!rest.empty()) {
    const size_t at = rest.find("\r\n");
    std::string line = rest.substr(0, at);
    rest = at == std::string::npos ? std::string() : rest.substr(at + 2);
    if (!line.empty() || !rest.empty()) lines.push_back(std::move(line));
  }
  // A text of nothing but one line break still takes a line, like the empty text.
  if (lines.empty()) lines.push_back(" ");
  return lines;
}

int TBoxMetrics::S(int px) const { return ScaleToDpi(px, dpi); }

TSize TextBlockSize(const std::vector<int>& lineWidths, int lineHeight, int maxLineWidth, int dpi) {
  const int maxWidth = std::max(1, maxLineWidth);
  TSize s{0, 0};
  for (int w : lineWidths) {
    s.cx = std::max(s.cx, w + ScaleToDpi(10, dpi));
    s.cy += (w / maxWidth + 1) * lineHeight;
  }
  s.cx = std::min(s.cx, maxWidth);
  return s;
}

TSize BoxSize(TSize text, const TFrameMetrics& m, const TBoxMetrics& bm) {
  const int padX = text.cx < bm.S(200) ? bm.S(64) : bm.S(32);
  const int padY = text.cy < bm.S(39) ? bm.S(45) : bm.S(32);
  const int cx = text.cx + bm.BandWidth() + 2 * padX + 2 * m.frameX;
  const int cy = text.cy + bm.ButtonBand() + 2 * padY + 2 * m.frameY + m.caption;
  // The buttons touch and keep 10 pixels to either edge.
  const int forButtons = bm.buttonCount * bm.button.cx + bm.S(20) + 2 * m.frameX;
  return {std::max({cx, bm.S(kMinBoxWidth), bm.buttonCount ? forButtons : 0}), cy};
}

TRect TextControlPlace(TSize client, TSize text, const TBoxMetrics& bm) {
  const int x = (client.cx - bm.BandWidth() - text.cx) / 2 + bm.BandWidth();
  const int y = (client.cy - bm.ButtonBand() - text.cy) / 2;
  return {x, y, text.cx, client.cy - y - (bm.ButtonBand() + bm.S(3))};
}

TRect ButtonPlace(TSize client, int slot, int count, const TBoxMetrics& bm) {
  const int fromRight = count - 1 - slot;
  const int x = client.cx - bm.S(10) - bm.button.cx - fromRight * bm.button.cx;
  return {x, client.cy - bm.button.cy - bm.S(6), bm.button.cx, bm.button.cy};
}

TSize ButtonSize(const std::vector<int>& captionWidths, int captionHeight, int dpi) {
  int widest = 0;
  for (int w : captionWidths) widest = std::max(widest, w);
  return {std::max(ScaleToDpi(kButtonWidth, dpi), widest + ScaleToDpi(16, dpi)),
          std::max(ScaleToDpi(kButtonHeight, dpi), captionHeight + ScaleToDpi(10, dpi))};
}

TBoxPlan PlanBox(const TBoxInput& in) {
  TBoxPlan p;
  TBoxMetrics& bm = p.metrics;
  bm.dpi = in.dpi;
  bm.buttonCount = static_cast<int>(in.captionWidths.size());
  bm.button = ButtonSize(in.captionWidths, in.captionHeight, in.dpi);
  // Buttons wider than the screen share what there is (their captions are cut).
  if (bm.buttonCount > 0) {
    const int room = (in.work.cx - 2 * in.frame.frameX - bm.S(20)) / bm.buttonCount;
    bm.button.cx = std::max(1, std::min(bm.button.cx, room));
  }
  // The widest control that leaves the band, the (wide text) padding and the frame on
  // the screen; the lines wrap at that width less the control's own margin.
  p.maxTextWidth = std::max(bm.S(60), in.work.cx - bm.BandWidth() - 2 * bm.S(32) - 2 * in.frame.frameX);
  const int maxLine = std::min(bm.S(kMaxLineWidth), p.maxTextWidth - bm.S(10));
  p.measured = TextBlockSize(in.lineWidths, in.lineHeight, maxLine, in.dpi);
  p.text = {p.measured.cx + bm.S(10), p.measured.cy};
  const int tooTall = BoxSize(p.text, in.frame, bm).cy - in.work.cy;
  if (tooTall > 0) {
    p.scrolls = true;
    p.text.cy = std::max(p.text.cy - tooTall, bm.S(39));
    p.text.cx = std::min(p.text.cx + in.scrollBarWidth, p.maxTextWidth);
  }
  p.box = FittedBoxSize(p.text, in.frame, bm, in.work);
  return p;
}

TSize FittedBoxSize(TSize text, const TFrameMetrics& m, const TBoxMetrics& bm, TSize work) {
  const TSize box = BoxSize(text, m, bm);
  return {std::min(box.cx, work.cx), std::min(box.cy, work.cy)};
}

char AccessLetter(const std::string& caption) {
  if (caption.empty()) return 0;
  const size_t amp = caption.find('&');
  if (amp == std::string::npos) return Upper(caption[0]);
  return amp + 1 < caption.size() ? Upper(caption[amp + 1]) : 0;
}

int SlotForChar(const std::vector<std::string>& captions, char typed) {
  int hit = -1;
  for (int i = static_cast<int>(captions.size()) - 1; i >= 0; --i) {
    const std::string& c = captions[i];
    if (c.size() >= 2 && (c[1] == typed || c[1] == Upper(typed))) hit = i;
  }
  return hit;
}

int SlotForKey(const std::vector<std::string>& captions, unsigned virtualKey) {
  // Only the letter keys: F1 (0x70, "p") or the number pad (0x61.., "a"..) pick nothing.
  if (virtualKey < 'A' || virtualKey > 'Z') return -1;
  const char key = static_cast<char>(virtualKey);
  int hit = -1;
  for (int i = 0; i < static_cast<int>(captions.size()); ++i)
    if (AccessLetter(captions[i]) == key) hit = i;
  return hit;
}

std::string ButtonCaption(const std::string& buttonList, int captionIndex) {
  return SUB::Item(buttonList, captionIndex, "");
}
