// Conversions run ahead of the transfer loop: while the loop sends one file, the files after it that
// a conversion rule converts are decoded and encoded on the conversion jobs, at most `workers` at a
// time, with at most `workers` finished results waiting. Each result is kept until the loop comes to
// its file and takes it; the loop then tells the steps (and a failure) in that file's turn, as if the
// conversion ran then. Outputs go to files of their own in the conversion folder; an output not taken
// is deleted.
//
// Everything but the jobs' events runs on the loop's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// The result of one conversion.
struct AheadResult {
  int32_t DecodeError = 0;  // non-zero: the decoding failed (no encoding then)
  int32_t EncodeError = 0;  // non-zero: the encoding failed
  std::string Output;       // the encoded file (on success), owned by the taker
};

// What to convert a source into, decided by the loop when it starts the conversion.
struct AheadTarget {
  int Type = 0;  // the target audio type
  bool Vbr = false;
  int32_t Value = 0;  // VBR quality or CBR kbit/s
};

class ConversionsAhead {
 public:
  // The number of workers for this machine: the processors this process may run on (at least 1).
  static unsigned WorkersForThisMachine();

  // `folder` holds the intermediate and encoded files.
  ConversionsAhead(std::string folder, unsigned workers);
  // Waits for the running conversions and deletes every output not taken.
  ~ConversionsAhead();
  ConversionsAhead(const ConversionsAhead&) = delete;
  ConversionsAhead& operator=(const ConversionsAhead&) = delete;

  // True when a conversion may start: fewer than `workers` running, and fewer than twice `workers`
  // running or waiting to be taken.
  bool Room();
  // Starts the conversion of `source` (the caller checked Room() for a file ahead).
  void Start(const std::string& source, const AheadTarget& target);
  // Starts the conversion of `source` once fewer than `workers` are running, calling `wait` meanwhile
  // (for the loop's own file, which it takes at once).
  template <typename Wait>
  void StartNow(const std::string& source, const AheadTarget& target, Wait wait) {
    while (Running() >= workers_) wait();
    Start(source, target);
  }
  // True when a conversion of `source` was started and not taken.
  bool Holds(const std::string& source) const;
  // Waits for the first conversion of `source` not yet taken, calling `wait` meanwhile, and hands its
  // result over. DecodeError is kTranscodeNoJobs when none was started for `source`.
  template <typename Wait>
  AheadResult Take(const std::string& source, Wait wait) {
    while (!FirstDone(source)) wait();
    return TakeDone(source);
  }
  // The loop is done with `source` without taking its conversion: the output is deleted once ended.
  void Forget(const std::string& source);
  // Conversions running (forgotten ones included).
  std::size_t Running();


 private:
  struct Entry;
  static int OnEvent(void* owner, int event, int32_t wParam, int32_t lParam);
  // True when the first conversion of `source` not taken has ended (or there is none).
  bool FirstDone(const std::string& source);
  AheadResult TakeDone(const std::string& source);
  // Deletes the entries forgotten whose conversion has ended.
  void Reap();

  std::string folder_;
  unsigned workers_;
  uint64_t next_ = 0;
  std::deque<std::unique_ptr<Entry>> entries_;
};
