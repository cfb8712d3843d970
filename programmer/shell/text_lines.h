// Lines of a text that arrives in pieces, as an editor numbers them: CR LF,
// CR or LF each end one line, also where a piece ends between CR and LF. A
// line is handed over whole whatever the pieces; only its first maxKept bytes
// are held, so memory never grows with the length of a line or of the text.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvar::programmer {

class TextLines {
 public:
  // A record line without what may stand around it: a UTF-8 byte-order mark
  // at the start of the text (line 1), blanks and tabs on either side.
  static std::span<const uint8_t> trimmed(std::span<const uint8_t> line, uint64_t number) {
    auto blank = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    size_t first = 0, last = line.size();
    if (number == 1 && last >= 3 && line[0] == 0xEF && line[1] == 0xBB && line[2] == 0xBF) first = 3;
    while (first < last && blank(line[first])) ++first;
    while (last > first && blank(line[last - 1])) --last;
    return line.subspan(first, last - first);
  }

  explicit TextLines(size_t maxKept) : maxKept_(maxKept) { partial_.reserve(maxKept); }

  // Hands each line that ends in piece to onLine(line, number, cut), where
  // number counts from 1 and cut says the line was longer than maxKept
  // (line then holds its first maxKept bytes). onLine answers false to stop;
  // feed then answers false and takes nothing more.
  template <typename OnLine>
  bool feed(std::span<const uint8_t> piece, OnLine&& onLine) {
    size_t i = 0;
    const size_t n = piece.size();
    while (i < n) {
      if (afterCr_) {
        afterCr_ = false;
        if (piece[i] == '\n') {
          ++i;
          continue;
        }
      }
      size_t end = i;
      while (end < n && piece[end] != '\r' && piece[end] != '\n') ++end;
      if (end == n) {  // the line goes on in the next piece
        keep(piece.subspan(i));
        return true;
      }
      std::span<const uint8_t> line = piece.subspan(i, end - i);
      if (pending_) {
        keep(line);
        line = partial_;
      } else if (line.size() > maxKept_) {
        line = line.first(maxKept_);
        cut_ = true;
      }
      afterCr_ = piece[end] == '\r';
      i = end + 1;
      if (!hand(line, onLine)) return false;
    }
    return true;
  }

  // The text has ended: hands over a last line that no line break ended.
  template <typename OnLine>
  bool finish(OnLine&& onLine) {
    if (!pending_) return true;
    return hand(std::span<const uint8_t>(partial_), onLine);
  }

 private:
  void keep(std::span<const uint8_t> bytes) {
    pending_ = pending_ || !bytes.empty();
    const size_t room = maxKept_ - partial_.size();
    if (bytes.size() > room) cut_ = true;
    partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + ptrdiff_t(std::min(room, bytes.size())));
  }

  template <typename OnLine>
  bool hand(std::span<const uint8_t> line, OnLine& onLine) {
    const bool cut = cut_;
    ++number_;
    const bool go = onLine(line, number_, cut);
    partial_.clear();
    pending_ = cut_ = false;
    return go;
  }

  size_t maxKept_;
  std::vector<uint8_t> partial_;  // the start of a line that a piece left open
  bool pending_ = false;          // a line is open (partial_ may be cut)
  bool cut_ = false;              // the open line is longer than maxKept
  bool afterCr_ = false;          // the last byte seen was a CR
  uint64_t number_ = 0;           // lines handed over so far
};

}  // namespace tolvar::programmer
