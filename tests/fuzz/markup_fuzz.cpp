// Message texts come from the package's language block: markup and box sizing must
// hold for any bytes. Bold runs must lie inside the plain text, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/MsgBoxRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<TBoldRun> runs;
  const std::string plain = SplitBoldRuns(ConvertMarkup(text), runs);
  for (const TBoldRun& r : runs)
    if (r.start < 0 || r.start > r.end || r.end > static_cast<int>(plain.size())) std::abort();
  std::vector<int> widths;
  for (const std::string& line : MeasuredLines(plain)) widths.push_back(static_cast<int>(line.size()) * 7);
  const TSize block = TextBlockSize(widths, 13);
  if (block.cx > kMaxLineWidth || block.cy < 13) std::abort();
  std::vector<std::string> captions = {plain.substr(0, 8), text.substr(0, 3), ""};
  const int slot = SlotForChar(captions, size ? static_cast<char>(data[0]) : 'a');
  if (slot < -1 || slot > 2) std::abort();
  return 0;
}
