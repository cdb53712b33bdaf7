// Extraction of a package's file table into a target folder.
//
// The walk over parts and entries, the entry-name checks and the streaming inflate are
// portable (UnPack.cpp), so the builder's tests, the native tests and the fuzz target run
// them; everything that touches Windows (file writes, disk prompts, progress bars,
// message boxes) sits behind TUnpackHost, implemented in UnPack_win.cpp.
//
// Each entry is read in chunks of kUnpackChunk and written in chunks of at most
// kInflateChunk bytes, so memory stays fixed whatever the size of a file (a whole-entry
// buffer would exhaust a 32-bit process on a large file), and both buffers serve every
// entry of the walk. A compressed entry of at most kWholeInflateIn bytes is read whole and
// inflated whole where its data fits kWholeInflateOut (package/WholeInflate.h): faster,
// and still a fixed ceiling. Entry names that would land outside the target folder are refused:
// nothing is written for them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/PackX.h"

// Large reads and writes: each costs a system call (a server round trip under Wine),
// whatever its size.
constexpr size_t kUnpackChunk = 1 << 20;
// Inflated bytes go out in pieces of at most this size.
constexpr size_t kInflateChunk = 1 << 20;
// An entry header (name and date) longer than this is not a header: the entry is skipped.
constexpr size_t kMaxEntryHeader = 4096;

// ---- Names ----

// Names kept as a sorted list: what the extraction made, looked up per entry (a tree
// container would cost the stub its code for a handful of lookups).
class TNameSet {
public:
  bool Has(const std::string& key) const;
  void Add(const std::string& key);

private:
  std::vector<std::string> keys_;
};

// Part names: PartBaseName and PartName of the package format (PackX.h).

// The parsed header of an entry: "|name|date|" with an optional "*extra" on the name.
struct TEntryHeader {
  std::string name;         // relative path, cut before "*"
  uint32_t dosDate = 0;     // packed DOS date and time; 0 = leave the date alone
  std::string engineEntry;  // "name*extra" for the engine entry, else empty
  // Item 2 of a stored piece from our builder: "C" and the CRC-32 of the data in eight
  // hex digits. Readers of the plain format skip it; when present, the data must match.
  bool hasCrc = false;
  uint32_t crc = 0;
};
TEntryHeader ParseEntryHeader(const std::string& header);

// Entry names are checked with IsSafeEntryName of the package format (PackX.h).

// ---- Streaming inflate of one entry ----

// Receives the bytes of one entry's payload as they arrive: splits off the header at the
// first 0x00 and hands the rest to the data callback. Decompresses when the entry is a
// zlib stream. Memory: two chunk buffers and zlib's state, whatever the entry size.
class TEntryStream {
public:
  using DataFn = bool (*)(void* ctx, const uint8_t* data, size_t n);
  using HeaderFn = bool (*)(void* ctx, const std::string& header);

  // outBuffer: kInflateChunk bytes for the inflated data that the caller keeps across
  // entries; null: the stream has its own.
  TEntryStream(bool compressed, void* ctx, HeaderFn onHeader, DataFn onData, uint8_t* outBuffer = nullptr);
  ~TEntryStream();
  TEntryStream(const TEntryStream&) = delete;
  TEntryStream& operator=(const TEntryStream&) = delete;

  // Feeds payload bytes; false when the stream is damaged (Error() says how). A false
  // from a callback stops the data flow but is not damage (see Skipping()).
  bool Feed(const uint8_t* in, size_t n);
  // After the last payload byte: false when a zlib stream did not end exactly there.
  bool Finish();
  const std::string& Error() const { return error_; }
  bool HeaderDone() const { return headerDone_; }

private:
  bool Deliver(const uint8_t* p, size_t n);

  bool compressed_;
  void* ctx_;
  HeaderFn onHeader_;
  DataFn onData_;
  void* z_ = nullptr;  // z_stream, kept opaque so zlib.h stays out of this header
  uint8_t* out_ = nullptr;
  bool ownsOut_ = false;
  bool ended_ = false;      // zlib reported the end of the stream
  bool headerDone_ = false;
  bool skipping_ = false;   // a callback declined the data: drain without delivering
  std::string header_;
  std::string error_;
};

// ---- The walk over parts and entries ----

// What the extraction needs from the platform. The Windows host writes real files and
// asks the user; tests and the fuzz target plug in their own.
class TUnpackHost {
public:
  virtual ~TUnpackHost() = default;
  virtual bool FileExists(const std::string& path) = 0;
  // Creates the folder with its parents; false when that failed (the caller reports it).
  virtual bool CreateFolder(const std::string& folder) = 0;
  // Creates the file new; false when it cannot be made or anything of that name exists
  // (a file planted in the folder is never written into, nor started). With `append`
  // the file is one this extraction wrote before, continued at its end.
  virtual bool OpenOutput(const std::string& path, bool append) = 0;
  virtual bool WriteOutput(const uint8_t* data, size_t n) = 0;
  // Closes the open file; sets the date when dosDate is non-zero and every byte arrived.
  virtual void CloseOutput(uint32_t dosDate, bool complete) = 0;
  // Removes a file that a damaged entry left half-written.
  virtual void DiscardOutput(const std::string& path) = 0;
  // The size of a file, 0 when missing (for the write-failure details).
  virtual int64_t FileSize(const std::string& path) = 0;
  // The system's error code behind the last failed open or write, 0 when unknown.
  virtual uint32_t LastWriteError() { return 0; }

  // Drains the message queue between chunks.
  virtual void DispatchMessages() {}
  // Event 0: reset to the maximum; event 1: one step.
  virtual void Progress(int /*event*/, int /*maximum*/) {}
  // Asks for part k, which lies at path; true when the user chose OK. Called again until
  // the file exists or the user cancels.
  virtual bool AskForPart(int part, const std::string& path) = 0;
  // Another part follows (AutoPlay suppression from now on).
  virtual void NextPartFollows() {}
  // Before the first prompt for a part: the disk that holds its path is ejected.
  virtual void BeforePartPrompt(const std::string& /*path*/) {}

  // Messages, each shown by the host; the once-per-process rule sits in the walk.
  virtual void FolderError(const std::string& folder) = 0;
  virtual void WriteError(const std::string& fullPath, int64_t dataSize) = 0;
  virtual void RefusedName(const std::string& name) = 0;

  // Writes the update agent copy; part1 is the path of the first part.
  virtual void WriteAgentCopy(const std::string& part1, const std::string& target,
                              int64_t headerEnd) = 0;
  virtual void Trace(const std::string& line) = 0;
  virtual uint64_t NowMs() = 0;
};

struct TExtractResult {
  bool checksumOk = false;
  std::string engineEntry;  // empty when none or the user cancelled
  bool damaged = false;     // a stream could not be inflated or an entry overran its part
  std::string damage;       // what and where, for the error box
  bool cancelled = false;
  bool noPackage = false;   // part 1 is a bare executable: nothing to extract, no error
  bool cut = false;         // the package ends before its trailer or inside an entry
  int filesWritten = 0;
  int refused = 0;          // entries refused for their name or header
  int writeFailures = 0;    // entries that could not be written whole
  uint32_t writeError = 0;  // the system's error behind the first of them, 0 when unknown
};

// The whole extraction: parts in order, checksum per part, entries inflated into the
// target folder, the engine entry, the agent copy. Never throws; stops at the first
// damaged entry (the caller removes the target folder and starts nothing).
TExtractResult ExtractPackageWith(TUnpackHost& host, const std::string& packagePath,
                                  const std::string& targetFolder,
                                  const std::string& agentFileName, bool forcePrompt);

// Process-wide count of failed file writes and refused names; the first of each kind
// shows a message.
int UnpackFailureCount();
void ResetUnpackFailureCount();  // for tests

// The trailer of a part and where its entries must end, checked against the file: false
// when they do not fit (a damaged part).
struct TPartLayout {
  TTrailer trailer{};
  int64_t length = 0;      // package end: the file size or the package-end field
  int64_t entriesEnd = 0;  // where entries must stop: the trailer's start
  bool sealBroken = false; // a sealed trailer that does not match: a damaged part
};
bool ReadPartLayout(FILE* f, TPartLayout& layout);

// Where the sections of a PE image end in its file (the certificate table that a signing
// tool puts right behind them counted in); -1 when the headers cannot be read. A file
// that ends there carries no package: it is a bare stub, not a damaged setup.
int64_t PeImageEnd(FILE* f);

// An agent copy larger than this is refused (the stub and its blocks are far smaller).
constexpr int64_t kMaxAgentCopy = 64ll << 20;
// The bytes of the update agent copy of part 1 (see UnPack.cpp); false when the part
// does not hold what the copy needs.
bool MakeAgentCopy(const std::string& part1, int64_t headerEnd, std::string& bytes);
