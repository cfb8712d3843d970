/*
 * Drives a hex editor's model along two routes into the same state: numeric messages through send,
 * and direct calls such as setCaret, typeHexDigit and paste. Both act on one set of bytes with its
 * capacity, caret, selection and sum, and a callback counts content changes. The message tests pin
 * return values and whether the counter moves; the editing tests trace bytes, caret and sum
 * through typing, copying and pasting. A table of caret moves covers the edges of the content, and
 * a random mix of edits then compares the kept sum with one recomputed from the bytes after every
 * step.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "hexedit/model/hex_model.h"

namespace tolvar::hexedit {
namespace {

// Values wrap after 0xFF: iota(200, 0x80) runs from 0x80 to 0xFF and then from 0x00 to 0x47.
std::vector<uint8_t> iota(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// A model with the programmer's set-up and a counter of change notifications.
struct Fixture {
  HexEditModel model;
  int changes = 0;
  // The callback holds this object's address, so a Fixture has to stay where it was built.
  Fixture() { model.onChange = [this] { ++changes; }; }
  intptr_t send(uint32_t msg, uintptr_t w = 0, intptr_t l = 0) { return model.send(msg, w, l); }
  intptr_t load(const std::vector<uint8_t>& bytes) {
    // The address travels as an integer in w and the size in l. The argument is often a temporary,
    // so the model must take the bytes during the call. The result is the number kept, which the
    // capacity can make smaller than the size.
    return send(kHexSetData, reinterpret_cast<uintptr_t>(bytes.data()), intptr_t(bytes.size()));
  }
};

TEST(HexEditContract, SetDataReplacesNotifiesAndIsCutAtTheCapacity) {
  Fixture f;
  EXPECT_EQ(f.send(kHexSetCapacity, 0x20), 0x20);
  EXPECT_EQ(f.load(iota(8, 1)), 8);
  EXPECT_EQ(f.changes, 1);
  EXPECT_EQ(f.load(iota(0x30)), 0x20);  // replaces, never overlays; cut at 0x20
  EXPECT_EQ(f.changes, 2);
  EXPECT_EQ(f.model.bytes(), iota(0x20));
  EXPECT_EQ(f.send(kHexGetSum), (0x1F * 0x20) / 2);
  // A null pointer loads nothing (and still reports the change).
  EXPECT_EQ(f.send(kHexSetData, 0, 5), 0);
  EXPECT_EQ(f.changes, 3);
  EXPECT_EQ(f.send(kHexGetSum), 0);
}

TEST(HexEditContract, CopyOutAnswersLengthOrCopiesAtMostTheCount) {
  Fixture f;
  f.load(iota(10, 0x40));
  EXPECT_EQ(f.send(kHexGetData, 0, 100), 10);  // no destination: the length
  std::vector<uint8_t> dest(16, 0xEE);
  auto d = reinterpret_cast<uintptr_t>(dest.data());
  EXPECT_EQ(f.send(kHexGetData, d, 0), 10);  // count 0: the length, nothing copied
  EXPECT_EQ(dest[0], 0xEE);
  EXPECT_EQ(f.send(kHexGetData, d, 4), 4);
  // Five bytes are compared after a copy of four; the surviving 0xEE shows that the copy stopped
  // at the count.
  EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + 5), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0xEE}));
  EXPECT_EQ(f.send(kHexGetData, d, 16), 10);
  EXPECT_EQ(dest[9], 0x49);
  EXPECT_EQ(dest[10], 0xEE);  // nothing written past the content
  EXPECT_EQ(f.changes, 1);    // reading never notifies
}

TEST(HexEditContract, LayoutColoursAndFontHeight) {
  Fixture f;
  const int ownRow = f.model.bytesPerRow();
  // The high half holds the address digits and the low half the bytes per row: 0x60000 asks for 6
  // digits and leaves the row alone, while 0x8 below does the reverse.
  f.send(kHexSetLayout, 0x60000);
  EXPECT_EQ(f.model.addressDigits(), 6);
  EXPECT_EQ(f.model.bytesPerRow(), ownRow);  // low half 0 keeps the control's own
  EXPECT_EQ(f.model.addressText(0xEC00), "00EC00");
  EXPECT_EQ(f.model.addressText(0x1234567), "234567");  // low digits of a wider offset
  f.send(kHexSetLayout, 0x8);
  EXPECT_EQ(f.model.addressDigits(), 6);
  EXPECT_EQ(f.model.bytesPerRow(), 8);

  uint32_t before[8];
  for (int s = 1; s <= 8; ++s) before[s - 1] = f.model.color(s);
  // The mask has one bit per slot, with bit 0 for slot 1. 0x55 picks slots 1, 3, 5 and 7, so the
  // zeros in the other entries must not reach the model.
  HexColorSet set{0x55, {0xC8C8C8, 0, 0xC8C8C8, 0, 0xC8C8C8, 0, 0xC8C8C8, 0}};
  f.send(kHexSetColors, reinterpret_cast<uintptr_t>(&set));
  for (int s = 1; s <= 8; ++s)
    EXPECT_EQ(f.model.color(s), s % 2 ? 0xC8C8C8u : before[s - 1]) << "slot " << s;
  HexColorSet one{0x80, {1, 2, 3, 4, 5, 6, 7, 8}};
  f.send(kHexSetColors, reinterpret_cast<uintptr_t>(&one));
  EXPECT_EQ(f.model.color(8), 8u);
  EXPECT_EQ(f.model.color(7), 0xC8C8C8u);

  f.send(kHexSetFontHeight, 14);
  EXPECT_EQ(f.model.fontHeight(), 14);
  EXPECT_EQ(f.changes, 0);  // presentation is no change of the content
}

TEST(HexEditContract, SumIsTheFull32BitSum) {
  Fixture f;
  f.send(kHexSetCapacity, 0x10000);
  // 65536 bytes of 255 add up to 16711680, so a sum cut to 16 bits would show up as 0.
  f.load(std::vector<uint8_t>(0x10000, 0xFF));
  EXPECT_EQ(f.send(kHexGetSum), 0xFF0000);  // its low 16 bits are 0
}

TEST(HexEditContract, CapacityCutsLongerContentAndClearAllEmpties) {
  Fixture f;
  f.load(iota(100));
  EXPECT_EQ(f.send(kHexSetCapacity, 200), 200);
  EXPECT_EQ(f.changes, 1);  // nothing cut, no change
  // The caret is put beyond the coming cut at 50, which has to pull it back inside the content.
  f.model.setCaret(90, Column::Hex);
  EXPECT_EQ(f.send(kHexSetCapacity, 50), 50);
  EXPECT_EQ(f.changes, 2);
  EXPECT_EQ(f.send(kHexGetData, 0, 0), 50);
  EXPECT_EQ(uint32_t(f.send(kHexGetSum)), byteSum(iota(50)));
  EXPECT_LE(f.model.caret().offset, 50u);
  f.send(kHexClearAll);
  EXPECT_EQ(f.changes, 3);
  EXPECT_EQ(f.send(kHexGetData, 0, 0), 0);
  EXPECT_EQ(f.send(kHexGetSum), 0);
  EXPECT_EQ(f.model.capacity(), 50u);  // clearing keeps the capacity
}

TEST(HexEditEditing, HexDigitsOverwriteNibblesAndKeepTheSum) {
  Fixture f;
  f.load({0x00, 0x11, 0x22});
  f.model.setCaret(1, Column::Hex);
  // The first digit replaces the high half, 0x11 to 0xA1, and the caret stays on the byte; the
  // second makes it 0xAF and moves on to offset 2.
  EXPECT_TRUE(f.model.typeHexDigit('a'));
  EXPECT_EQ(f.model.bytes()[1], 0xA1);
  EXPECT_TRUE(f.model.caret().lowNibble);
  EXPECT_TRUE(f.model.typeHexDigit('F'));
  EXPECT_EQ(f.model.bytes()[1], 0xAF);
  EXPECT_EQ(f.model.caret().offset, 2u);
  EXPECT_FALSE(f.model.typeHexDigit('g'));
  EXPECT_EQ(f.changes, 3);  // the load and one per digit
  EXPECT_EQ(f.model.sum(), 0xAFu + 0x22);
  EXPECT_EQ(f.model.length(), 3u);
}

TEST(HexEditEditing, TypingAtTheEndAppendsErasedBytesWithinTheCapacity) {
  Fixture f;
  f.send(kHexSetCapacity, 3);
  f.load({0x00});
  // End goes to offset 1, one past the last byte, where typing appends instead of overwriting.
  f.model.move(Move::End);
  EXPECT_TRUE(f.model.typeHexDigit('1'));
  EXPECT_EQ(f.model.bytes(), (std::vector<uint8_t>{0x00, 0x1F}));  // the untyped half is F
  EXPECT_EQ(f.model.sum(), 0x1Fu);
  EXPECT_TRUE(f.model.typeHexDigit('2'));
  f.model.switchColumn();
  EXPECT_TRUE(f.model.typeChar('A'));
  EXPECT_EQ(f.model.bytes(), (std::vector<uint8_t>{0x00, 0x12, 'A'}));
  const int changes = f.changes;
  EXPECT_FALSE(f.model.typeChar('B'));  // the capacity is reached
  EXPECT_FALSE(f.model.typeHexDigit('3'));
  EXPECT_EQ(f.changes, changes);
  EXPECT_EQ(f.model.length(), 3u);
  EXPECT_EQ(f.model.sum(), 0x12u + 'A');

  HexEditModel none;
  none.setCapacity(0);
  EXPECT_FALSE(none.typeChar('x'));
}

TEST(HexEditEditing, SelectionCopyAndTypingOverIt) {
  Fixture f;
  f.load({0x10, 0x2a, 0xb3, 0x04, 0x55});
  f.model.setCaret(1, Column::Hex);
  f.model.move(Move::Right, true);
  f.model.move(Move::Right, true);
  // The pair is half-open: start 1 and end 3 cover bytes 1 and 2.
  EXPECT_EQ(f.model.selection(), (std::pair<uint32_t, uint32_t>{1, 3}));
  EXPECT_EQ(f.model.copyHexText(), "2A B3");
  EXPECT_EQ(f.model.copyBytes(), (std::vector<uint8_t>{0x2A, 0xB3}));
  // Selecting backwards covers the same bytes.
  f.model.setCaret(3, Column::Hex);
  f.model.move(Move::Left, true);
  f.model.move(Move::Left, true);
  EXPECT_EQ(f.model.copyHexText(), "2A B3");
  // Typing replaces from the selection's start and drops the selection.
  f.model.typeHexDigit('9');
  EXPECT_FALSE(f.model.hasSelection());
  // Only the high half of 0x2A changes. The selected bytes are overwritten in place, not removed,
  // so the length is still 5 at the end.
  EXPECT_EQ(f.model.bytes()[1], 0x9A);
  // Without a selection the caret's byte is copied.
  f.model.setCaret(4, Column::Char);
  EXPECT_EQ(f.model.copyHexText(), "55");
  f.model.move(Move::End);
  EXPECT_EQ(f.model.copyHexText(), "");
  f.model.selectAll();
  EXPECT_EQ(f.model.copyBytes().size(), 5u);
}

TEST(HexEditEditing, PasteOverwritesAppendsAndCutsAtTheCapacity) {
  Fixture f;
  f.send(kHexSetCapacity, 6);
  f.load({1, 2, 3, 4});
  f.model.setCaret(2, Column::Hex);
  // Whitespace may separate the pairs. From offset 2 the paste overwrites two bytes and appends
  // two; 0x0E no longer fits in 6, yet the call still succeeds.
  EXPECT_TRUE(f.model.pasteHexText("aa BB\tcc\r\ndd 0e"));
  EXPECT_EQ(f.model.bytes(), (std::vector<uint8_t>{1, 2, 0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(f.model.sum(), byteSum(f.model.bytes()));
  EXPECT_EQ(f.model.caret().offset, 6u);
  const int changes = f.changes;
  f.model.setCaret(0, Column::Hex);
  // Bad text is refused whole, before any byte changes: "12 3" does not even store its 12, and the
  // lone digits of "1 2" are not joined across the space.
  for (const char* bad : {"12 3", "zz", "1 2", "0x12", ""}) {
    EXPECT_FALSE(f.model.pasteHexText(bad)) << bad;
  }
  EXPECT_EQ(f.changes, changes);
  EXPECT_EQ(f.model.bytes()[0], 1);
  EXPECT_TRUE(f.model.pasteHexText("FEED"));
  EXPECT_EQ(f.model.bytes()[1], 0xED);
  // Raw bytes over a selection start at the selection.
  f.model.setCaret(5, Column::Char);
  f.model.move(Move::Left, true);
  // The selection starts at 4 and the capacity is 6, so two of the three bytes fit and the result
  // is 2.
  EXPECT_EQ(f.model.paste(std::vector<uint8_t>{'x', 'y', 'z'}), 2u);
  EXPECT_EQ(f.model.bytes()[4], 'x');
  EXPECT_EQ(f.model.bytes()[5], 'y');
  EXPECT_EQ(f.model.sum(), byteSum(f.model.bytes()));
}

TEST(HexEditNavigation, MovesStayInsideTheContent) {
  // 40 bytes at 16 a row: rows 0..15, 16..31, 32..39 and the append position 40.
  struct Case {
    uint32_t from;
    Move move;
    // Rows per page. Page moves keep the column and stop at the first or last row: 3 goes to 35
    // with 2 or 5 rows, while 12 would reach 44 and ends at 40.
    int page;
    uint32_t to;
  } cases[] = {
      {0, Move::Left, 1, 0},       {39, Move::Right, 1, 40},   {40, Move::Right, 1, 40},
      {20, Move::Up, 1, 4},        {4, Move::Up, 1, 4},        {20, Move::Down, 1, 36},
      {30, Move::Down, 1, 40},     {20, Move::RowStart, 1, 16}, {20, Move::RowEnd, 1, 31},
      {35, Move::RowEnd, 1, 40},   {3, Move::PageDown, 2, 35}, {3, Move::PageDown, 5, 35},
      {37, Move::PageUp, 2, 5},    {37, Move::PageUp, 9, 5},   {37, Move::Start, 1, 0},
      {5, Move::End, 1, 40},       {12, Move::PageDown, 2, 40},
  };
  HexEditModel m;
  m.setData(iota(40));
  for (const auto& c : cases) {
    m.setCaret(c.from, Column::Hex);
    m.move(c.move, false, c.page);
    EXPECT_EQ(m.caret().offset, c.to) << "from " << c.from << " move " << int(c.move);
  }
  // Left from a low half goes back to the same byte's high half first.
  m.setCaret(5, Column::Hex);
  m.typeHexDigit('7');
  m.move(Move::Left);
  EXPECT_EQ(m.caret().offset, 5u);
  EXPECT_FALSE(m.caret().lowNibble);
  // The append position needs a cell too: 41 cells at 16 a row make 3 rows, and 49 make 4.
  EXPECT_EQ(m.rowCount(), 3u);
  m.setData(iota(48));
  EXPECT_EQ(m.rowCount(), 4u);  // a full last row: the append position opens a row
}

TEST(HexEditEditing, SumStaysExactThroughMixedEdits) {
  // The fixed seed repeats the same steps on each run of one build. Two draws inside one argument
  // list have no set order, so another compiler may produce a different sequence.
  std::mt19937 rng(7);
  HexEditModel m;
  m.setCapacity(300);
  m.setData(iota(200, 0x80));
  for (int step = 0; step < 3000; ++step) {
    switch (rng() % 7) {
      // Offsets up to 309 lie beyond the largest capacity, so setCaret also has to cope with
      // positions outside the content.
      case 0: m.setCaret(rng() % 310, rng() % 2 ? Column::Hex : Column::Char); break;
      // X and Y are no hex digits, so about one in nine of these calls must leave the model
      // unchanged.
      case 1: m.typeHexDigit("0123456789abcdefXY"[rng() % 18]); break;
      case 2: m.typeChar(uint8_t(rng())); break;
      case 3: m.paste(std::vector<uint8_t>(rng() % 40, uint8_t(rng()))); break;
      // The cast needs Move to have ten values counted from 0; a new one calls for a larger
      // modulus.
      case 4: m.move(Move(rng() % 10), rng() % 2, 3); break;
      case 5: if (rng() % 20 == 0) m.setCapacity(100 + rng() % 200); break;
      case 6: if (rng() % 50 == 0) m.clearAll(); break;
    }
    // ASSERT stops at the first bad step, because a wrong sum would carry over into the later ones
    // and hide its origin.
    ASSERT_EQ(m.sum(), byteSum(m.bytes())) << "step " << step;
    ASSERT_LE(m.length(), m.capacity());
    ASSERT_LE(m.caret().offset, m.length());
  }
}

}  // namespace
}  // namespace tolvar::hexedit
