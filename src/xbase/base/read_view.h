// ReadView: how long a table opened shared and for reading only may go on
// answering from what it has already read of its files.
//
// Other programs may change a shared table and its index at any moment. A
// writing handle looks at the index's change counter each time it takes
// the index lock; a read-only handle cannot lock, and looking before every
// seek costs a read of the file per seek. A read-only table therefore
// keeps one view of its records and its index: it trusts what it holds
// (index pages, a block cache of records) until kBoundMicros have passed
// since the view began, or until its index finds the counter moved; then a
// new view begins and what was held is read again as it is needed. So
// every page and record an answer rests on was in the files at most
// kBoundMicros before it (a reader that cannot lock only ever answers as
// of its last look; the view moves that look back by at most the bound).
// Records are never older than the index pages that led to them:
// whenever the index reads a page from its file, the records held before
// are dropped.
//
// The clock is a seam: tests drive it by hand.
//
// Thread safety: none; belongs to its Table.
#pragma once

#include <cstdint>

namespace xbase {

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds on a clock that never goes back.
  virtual uint64_t NowMicros() = 0;
  // The system's steady clock.
  static Clock* Steady();
};

class ReadView {
 public:
  static constexpr uint64_t kBoundMicros = 5000;

  // `clock` null: the steady clock.
  explicit ReadView(Clock* clock = nullptr);

  // The number of the current view; a new one begins once the bound has
  // passed since this one began.
  uint64_t Current();
  // While one is held, the clock is read once: a seek and the load of the
  // record it found are one look, which stretches the bound by the length
  // of that one operation.
  class Moment {
   public:
    explicit Moment(ReadView* view) : view_(view) {
      if (view_) ++view_->moments_;
    }
    ~Moment() {
      if (view_ && --view_->moments_ == 0) view_->looked_ = false;
    }
    Moment(const Moment&) = delete;
    Moment& operator=(const Moment&) = delete;

   private:
    ReadView* view_;
  };
  // Begins a new view at once (the files were seen to change); its number.
  uint64_t Renew();
  // The index read a page from its file: records held from before may be
  // older than that page.
  void IndexRead() { ++index_reads_; }
  // Records held under another stamp are dropped.
  struct Stamp {
    uint64_t view = 0;
    uint64_t index_reads = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp RecordStamp() { return {Current(), index_reads_}; }

 private:
  Clock* clock_;
  uint64_t number_ = 1;
  uint64_t began_ = 0;
  uint64_t index_reads_ = 0;
  int moments_ = 0;
  bool looked_ = false;  // the clock was read in the moment held
};

}  // namespace xbase
