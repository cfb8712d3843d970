// The hex view's data and editing model, without a display. It answers the
// hex view's message contract (HexViewPort) and holds what an editor needs:
// the bytes with their 32-bit sum, the capacity, the layout, the colour set,
// the caret, the selection, overwrite editing, copy and paste, navigation.
// Every change of the content calls onChange once.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hexedit/hex_view_port.h"

namespace tolvar::hexedit {

enum class Column { Hex, Char };

struct Caret {
  uint32_t offset = 0;     // 0 .. length (length = the append position)
  bool lowNibble = false;  // hex column: the next digit goes to the low half
  Column column = Column::Hex;
};

enum class Move { Left, Right, Up, Down, PageUp, PageDown, RowStart, RowEnd, Start, End };

// Colour slots of the colour set, numbered 1..8 as the mask bits select them
// (bit i = slot i + 1). The odd slots are backgrounds.
enum ColorSlot : int {
  kAddressBackground = 1,
  kAddressText = 2,
  kHexBackground = 3,
  kHexText = 4,
  kCharBackground = 5,
  kCharText = 6,
  kMarginBackground = 7,  // the area around and below the rows
  kSeparator = 8,         // the lines between the columns
};

class HexEditModel : public HexViewPort {
 public:
  static constexpr uint32_t kDefaultCapacity = 16u << 20;
  static constexpr int kDefaultAddressDigits = 8;
  static constexpr int kDefaultBytesPerRow = 16;
  static constexpr int kDefaultFontHeight = 16;
  static constexpr int kMaxAddressDigits = 8;
  static constexpr int kMaxBytesPerRow = 256;

  HexEditModel();

  // The message contract (see hex_view_port.h).
  intptr_t send(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  // Content. setData replaces everything (cut at the capacity) and notifies.
  uint32_t setData(std::span<const uint8_t> bytes);
  size_t copyOut(uint8_t* dest, size_t maxCount) const;
  uint32_t length() const { return uint32_t(data_.size()); }
  const std::vector<uint8_t>& bytes() const { return data_; }
  uint32_t sum() const { return sum_; }
  uint32_t capacity() const { return capacity_; }
  // Cuts longer content (and notifies when it did).
  uint32_t setCapacity(uint32_t capacity);
  void clearAll();

  // Presentation the programmer configures.
  void setLayout(uint32_t word);  // address digits << 16 | bytes per row; 0 keeps
  int addressDigits() const { return addressDigits_; }
  int bytesPerRow() const { return bytesPerRow_; }
  void setColors(const HexColorSet& set);
  uint32_t color(int slot) const { return colors_[size_t(slot - 1)]; }  // 0x00BBGGRR
  void setFontHeight(int height);
  int fontHeight() const { return fontHeight_; }

  // Rows: the row holding offset o is o / bytesPerRow; the last row holds the
  // append position, so an empty view has one row.
  uint32_t rowCount() const { return length() / uint32_t(bytesPerRow_) + 1; }
  std::string addressText(uint32_t offset) const;

  // Caret and selection. The selection runs from the anchor to the caret,
  // the caret's byte excluded: [begin, end).
  const Caret& caret() const { return caret_; }
  void setCaret(uint32_t offset, Column column, bool extend = false);
  void move(Move move, bool extend = false, int pageRows = 1);
  void switchColumn();
  bool hasSelection() const { return anchor_ != caret_.offset && anchorSet_; }
  std::pair<uint32_t, uint32_t> selection() const;
  void selectAll();
  void clearSelection() { anchorSet_ = false; }

  // Overwrite editing at the caret. Typing at the append position (within
  // the capacity) adds a byte of 0xFF first. False when nothing was written
  // (not a digit, or no room).
  bool typeHexDigit(char digit);
  bool typeChar(uint8_t byte);

  // Copy: the selected bytes, or the caret's byte when nothing is selected.
  std::vector<uint8_t> copyBytes() const;
  std::string copyHexText() const;  // "12 AB CD"
  // Paste overwrites from the selection start (or the caret), appending past
  // the end and cutting at the capacity; answers the bytes written.
  uint32_t paste(std::span<const uint8_t> bytes);
  // Hex text: digit pairs, optionally separated by white space. False (and
  // nothing changed) for any other text.
  bool pasteHexText(std::string_view text);
  static bool parseHexText(std::string_view text, std::vector<uint8_t>* out);

 private:
  void notify();
  void writeByte(uint32_t offset, uint8_t value);
  bool makeRoomAt(uint32_t offset);
  void clampCaret();

  std::vector<uint8_t> data_;
  uint32_t sum_ = 0;
  uint32_t capacity_ = kDefaultCapacity;
  int addressDigits_ = kDefaultAddressDigits;
  int bytesPerRow_ = kDefaultBytesPerRow;
  int fontHeight_ = kDefaultFontHeight;
  uint32_t colors_[8];
  Caret caret_;
  uint32_t anchor_ = 0;
  bool anchorSet_ = false;
};

// The sum of the bytes as unsigned 8-bit values in a 32-bit accumulator.
uint32_t byteSum(std::span<const uint8_t> bytes);

}  // namespace tolvar::hexedit
