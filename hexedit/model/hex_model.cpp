// The hex view model.
#include "hexedit/model/hex_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tolvar::hexedit {
namespace {

// Keeps a byte buffer with its running sum, a capacity limit, a caret and an optional selection,
// and edits them without drawing anything. Messages arrive in send, which decodes the raw
// parameters and hands them to the same methods a caller can use directly. Edits go through
// makeRoomAt and writeByte, or through the bulk paths in setData and paste, and all of these keep
// sum_ equal to the sum of data_, so reading the sum needs no scan. Content changes settle the sum
// and the caret first and call notify last, so a listener reads a finished state.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Wraps modulo 2^32. The incremental updates of sum_ rely on this: adding and subtracting parts
// gives the same result as a fresh scan.
uint32_t byteSum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

HexEditModel::HexEditModel()
    : colors_{rgb(240, 240, 240), rgb(0, 0, 128), rgb(255, 255, 255), rgb(0, 0, 0),
              rgb(255, 255, 255), rgb(0, 96, 0), rgb(255, 255, 255), rgb(160, 160, 160)} {}

intptr_t HexEditModel::send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kHexSetData: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(wParam);
      // A null pointer or a count of zero or less becomes an empty load, which empties the view
      // rather than being ignored.
      size_t count = bytes && lParam > 0 ? size_t(lParam) : 0;
      return setData({bytes, count});
    }
    case kHexGetData: {
      auto* dest = reinterpret_cast<uint8_t*>(wParam);
      // A negative count must not reach the cast to size_t below, where it would turn into a huge
      // one.
      if (!dest || lParam <= 0) return length();
      return intptr_t(copyOut(dest, size_t(lParam)));
    }
    case kHexSetLayout:
      setLayout(uint32_t(wParam));
      return 0;
    case kHexSetColors:
      if (wParam) setColors(*reinterpret_cast<const HexColorSet*>(wParam));
      return 0;
    case kHexSetFontHeight:
      // The cap comes before the narrowing to int, so a large wParam cannot turn negative.
      setFontHeight(int(std::min<uintptr_t>(wParam, 0x7FFF)));
      return 0;
    case kHexGetSum:
      return sum_;
    case kHexSetCapacity:
      return setCapacity(uint32_t(std::min<uintptr_t>(wParam, UINT32_MAX)));
    case kHexClearAll:
      clearAll();
      return 0;
    default:
      return 0;
  }
}

void HexEditModel::notify() {
  if (onChange) onChange();
}

uint32_t HexEditModel::setData(std::span<const uint8_t> bytes) {
  size_t n = std::min<size_t>(bytes.size(), capacity_);
  data_.assign(bytes.begin(), bytes.begin() + ptrdiff_t(n));
  sum_ = byteSum(data_);
  // The caret returns to the first byte but keeps its column, so a reload leaves the user in the
  // column they were working in.
  caret_ = Caret{0, false, caret_.column};
  anchorSet_ = false;
  notify();
  return length();
}

size_t HexEditModel::copyOut(uint8_t* dest, size_t maxCount) const {
  size_t n = std::min(maxCount, data_.size());
  if (n) std::memcpy(dest, data_.data(), n);
  return n;
}

uint32_t HexEditModel::setCapacity(uint32_t capacity) {
  capacity_ = capacity;
  if (data_.size() > capacity_) {
    // The tail is summed while it still exists, so this has to come before the resize.
    sum_ -= byteSum(std::span(data_).subspan(capacity_));
    data_.resize(capacity_);
    clampCaret();
    notify();
  }
  return capacity_;
}

void HexEditModel::clearAll() {
  data_.clear();
  // clear alone keeps the allocation; this asks the vector to give it back.
  data_.shrink_to_fit();
  sum_ = 0;
  caret_ = Caret{0, false, caret_.column};
  anchorSet_ = false;
  notify();
}

void HexEditModel::setLayout(uint32_t word) {
  int digits = int(word >> 16);
  int perRow = int(word & 0xFFFF);
  // For example, 0x00040000 sets four address digits and keeps the row width. Skipping zero also
  // keeps bytesPerRow_ above zero, and rowCount and move divide by it.
  if (digits) addressDigits_ = std::min(digits, kMaxAddressDigits);
  if (perRow) bytesPerRow_ = std::min(perRow, kMaxBytesPerRow);
}

void HexEditModel::setColors(const HexColorSet& set) {
  // A mask of 0x5 replaces colors_[0] and colors_[2] and leaves the rest.
  for (int i = 0; i < 8; ++i)
    if (set.mask & (1u << i)) colors_[i] = set.slot[i] & 0xFFFFFF;
}

void HexEditModel::setFontHeight(int height) {
  if (height > 0) fontHeight_ = height;
}

std::string HexEditModel::addressText(uint32_t offset) const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", addressDigits_, offset);
  // Fewer digits than the offset needs show its low digits, like a counter.
  std::string s(buf);
  // With four digits, offset 0x12345 prints as 12345 and comes out as 2345. Zero padding gives at
  // least addressDigits_ characters, so the subtraction cannot go below zero.
  return s.substr(s.size() - size_t(addressDigits_));
}

void HexEditModel::clampCaret() {
  caret_.offset = std::min(caret_.offset, length());
  // The append position holds no byte yet, so there is no half-typed one to finish.
  if (caret_.offset == length()) caret_.lowNibble = false;
  if (anchorSet_) anchor_ = std::min(anchor_, length());
}

void HexEditModel::setCaret(uint32_t offset, Column column, bool extend) {
  // The first extending move pins the anchor at the old caret offset, so this runs before the
  // caret changes. Later extending moves keep that anchor.
  if (extend && !anchorSet_) {
    anchor_ = caret_.offset;
    anchorSet_ = true;
  } else if (!extend) {
    anchorSet_ = false;
  }
  caret_.offset = std::min(offset, length());
  caret_.lowNibble = false;
  caret_.column = column;
}

void HexEditModel::move(Move move, bool extend, int pageRows) {
  const uint32_t perRow = uint32_t(bytesPerRow_);
  const uint32_t page = perRow * uint32_t(std::max(pageRows, 1));
  const uint32_t at = caret_.offset;
  uint32_t to = at;
  switch (move) {
    case Move::Left:
      // In the hex column the low half steps back to its own byte's high half.
      if (caret_.lowNibble && !extend) {
        caret_.lowNibble = false;
        anchorSet_ = false;
        return;
      }
      to = at ? at - 1 : 0;
      break;
    // May step one past the end; setCaret cuts it back to the append position.
    case Move::Right: to = at + 1; break;
    case Move::Up: to = at >= perRow ? at - perRow : at; break;
    case Move::Down: to = std::min(at + perRow, length()); break;
    // With less than a page above, goes to the top row in the same column: offset 37 with 16 bytes
    // per row lands on 5.
    case Move::PageUp: to = at >= page ? at - page : at % perRow; break;
    case Move::PageDown:
      // The caret never lies past the length, so this difference cannot wrap.
      if (length() - at >= page) {
        to = at + page;
      } else {
        // Down to the last row, keeping the column where it exists.
        uint32_t lastRowStart = length() / perRow * perRow;
        // With length 40, 16 bytes per row and a two-row page, caret 20 goes to 32 + 4 = 36, while
        // caret 28 would reach 44 and is cut to 40.
        to = std::min(lastRowStart + at % perRow, length());
      }
      break;
    case Move::RowStart: to = at / perRow * perRow; break;
    case Move::RowEnd: to = std::min(at / perRow * perRow + perRow - 1, length()); break;
    case Move::Start: to = 0; break;
    case Move::End: to = length(); break;
  }
  setCaret(to, caret_.column, extend);
}

void HexEditModel::switchColumn() {
  caret_.column = caret_.column == Column::Hex ? Column::Char : Column::Hex;
  caret_.lowNibble = false;
}

std::pair<uint32_t, uint32_t> HexEditModel::selection() const {
  if (!hasSelection()) return {caret_.offset, caret_.offset};
  return {std::min(anchor_, caret_.offset), std::max(anchor_, caret_.offset)};
}

void HexEditModel::selectAll() {
  anchor_ = 0;
  anchorSet_ = true;
  caret_.offset = length();
  caret_.lowNibble = false;
}

void HexEditModel::writeByte(uint32_t offset, uint8_t value) {
  // The offset must be below the length. Unsigned wrapping handles smaller values: replacing 0x10
  // by 0x01 adds 2^32 - 15, the same as taking 15 away.
  sum_ += uint32_t(value) - data_[offset];
  data_[offset] = value;
}

bool HexEditModel::makeRoomAt(uint32_t offset) {
  if (offset < length()) return true;
  if (offset >= capacity_) return false;
  // Counts the fill bytes while length() is still the old one; writeByte then takes out the 0xFF
  // it replaces.
  sum_ += 0xFFu * (offset + 1 - length());
  data_.resize(size_t(offset) + 1, 0xFF);  // unwritten bytes are erased flash
  return true;
}

bool HexEditModel::typeHexDigit(char digit) {
  int v = hexValue(digit);
  if (v < 0) return false;
  // Typing over a selection starts at its first byte, high half first. The other selected bytes
  // stay as they are.
  if (hasSelection()) setCaret(selection().first, caret_.column);
  anchorSet_ = false;
  const uint32_t at = caret_.offset;
  if (!makeRoomAt(at)) return false;
  uint8_t old = data_[at];
  // One digit replaces one half: over 0xFF, an A gives 0xAF and a 3 after it gives 0xA3.
  writeByte(at, caret_.lowNibble ? uint8_t((old & 0xF0) | v) : uint8_t((old & 0x0F) | v << 4));
  if (caret_.lowNibble) {
    caret_.lowNibble = false;
    caret_.offset = at + 1;
  } else {
    caret_.lowNibble = true;
  }
  notify();
  return true;
}

bool HexEditModel::typeChar(uint8_t byte) {
  if (hasSelection()) setCaret(selection().first, caret_.column);
  anchorSet_ = false;
  const uint32_t at = caret_.offset;
  if (!makeRoomAt(at)) return false;
  writeByte(at, byte);
  caret_.offset = at + 1;
  caret_.lowNibble = false;
  notify();
  return true;
}

std::vector<uint8_t> HexEditModel::copyBytes() const {
  auto [begin, end] = selection();
  // At the append position both ends stay equal, so the result is empty.
  if (begin == end) end = std::min(begin + 1, length());
  return {data_.begin() + begin, data_.begin() + end};
}

std::string HexEditModel::copyHexText() const {
  static const char kDigits[] = "0123456789ABCDEF";
  auto bytes = copyBytes();
  std::string s;
  s.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

uint32_t HexEditModel::paste(std::span<const uint8_t> bytes) {
  const uint32_t at = hasSelection() ? selection().first : caret_.offset;
  anchorSet_ = false;
  if (bytes.empty() || at >= capacity_) return 0;
  // The capacity test above keeps this subtraction from going below zero.
  const uint32_t n = uint32_t(std::min<size_t>(bytes.size(), capacity_ - at));
  if (size_t(at) + n > data_.size()) {
    sum_ += 0xFFu * uint32_t(size_t(at) + n - data_.size());
    data_.resize(size_t(at) + n, 0xFF);
  }
  for (uint32_t i = 0; i < n; ++i) writeByte(at + i, bytes[i]);
  caret_.offset = at + n;
  caret_.lowNibble = false;
  notify();
  return n;
}

// White space may stand between pairs but not inside one, so "12 AB" and "12AB" parse while "1 2"
// fails. After a failure, out may still hold the pairs read so far.
bool HexEditModel::parseHexText(std::string_view text, std::vector<uint8_t>* out) {
  out->clear();
  int high = -1;
  for (char c : text) {
    if (isSpace(c)) {
      if (high >= 0) return false;  // a lone digit
      continue;
    }
    int v = hexValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out->push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

bool HexEditModel::pasteHexText(std::string_view text) {
  std::vector<uint8_t> bytes;
  // Parsing into a local buffer leaves the content alone when the text is bad. Blank text parses
  // as no bytes and is refused here.
  if (!parseHexText(text, &bytes) || bytes.empty()) return false;
  return paste(bytes) > 0;
}

}  // namespace tolvar::hexedit
