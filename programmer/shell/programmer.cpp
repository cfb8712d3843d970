/*
 * Holds the state behind the programmer's main window and runs the sequences that change it, from
 * part choice through option bits and code loading to the saved settings. A choice in the two
 * lists ends in partChange, which rebuilds currentPart, the option boxes and the hex view; later
 * steps read that record. The hex view keeps the code bytes, while currentPart carries their size
 * and checksum, updated by the view's change callback. loadFile merges a file's image with those
 * bytes and sends the result back. For start-up, parseCommandLine fills a record,
 * mapCommandLineFile rewrites its path, and initialize acts on it.
 */
#include "programmer/shell/programmer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/wine_paths.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "programmer/shell/code_buffer.h"
#include "programmer/shell/intel_hex.h"
#include "text/no_case.h"

namespace tolvar::programmer {

namespace {

constexpr size_t kPathLimit = 259;  // characters of a path buffer without its terminator

// Fixed tool tips of the first four option checkboxes.
constexpr std::array<const char*, 4> kFixedOptionTips = {
    "SWD protect bit\nChecked : Protected\nUnchecked : Unprotected",
    "IWDG Mode configuration bit\nChecked : Reset method\nUnchecked : Interrupt method",
    "IWDG interrupt mask bit\nChecked : IWDG do not mask interrupt\nUnchecked : IWDG mask interrupt",
    "IWDGON configuration bit\nChecked : Hardware Non-automatic start IWDG\nUnchecked : Hardware automatic start IWDG",
};

// Lengths are compared with kPathLimit in UTF-16 units, so a character outside the basic plane
// counts as two, and UTF-8 byte counts play no part.
size_t utf16Length(std::string_view utf8) { return toUtf16(utf8).size(); }

// The text from the last ".", in lower case; empty without one.
std::string extensionOf(const std::string& path) {
  // The search covers the whole path, folders included: "dir.v1/code" gives ".v1/code", which
  // simply equals no known extension.
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : lowerAscii(path.substr(dot));
}

}  // namespace

Programmer::Programmer(Ui& ui, Settings& settings, HexViewPort& hexView, const ResourceTable* resources)
    : ui(ui), settings(settings), hexView(hexView), texts(resources), parts(texts) {
  // The callback holds this object's address, so the view may raise it only while this object
  // lives. A copied Programmer would leave it pointing at the first one.
  hexView.onChange = [this] { onHexViewChange(); };
}

// ---- Texts

std::optional<std::string> Programmer::findText(uint16_t id) const {
  // Each language has its own table, and ids stay the same across them. A change of languageIndex
  // therefore affects the next lookup, not texts already stored such as windowTitle.
  return texts.text(kTextTableBase + languageIndex, id);
}

std::string Programmer::text(uint16_t id) const { return findText(id).value_or(std::string()); }

Answer Programmer::messageBoxFromTexts(uint16_t body, uint16_t caption, Icon icon, Buttons buttons,
                                       int defaultButtonIndex) {
  MessageBox box;
  box.text = text(body);
  box.caption = text(caption);
  box.icon = icon;
  box.buttons = buttons;
  box.defaultButton = defaultButtonIndex;
  return ui.messageBox(box);
}

std::string Programmer::firmwareVersionText() const {
  unsigned major = 0, minor = 0;
  if (driver) {
    // The size test protects the two subtractions below. Without a driver, or with a resource
    // under two bytes, both numbers stay 0 and the text reads " FW = v0.00". Digits are
    // hexadecimal: bytes 0x1A, 0x05 print as "v1A.05".
    if (auto fw = driver->resource("FW", 5002); fw && fw->size() >= 2) {
      major = (*fw)[fw->size() - 2];
      minor = (*fw)[fw->size() - 1];
    }
  }
  return format(" FW = v%X.%02X", major, minor);
}

// ---- Initialisation

void Programmer::initialize(const CommandLine& commandLine) {
  if (commandLine.loaderMode) loaderMode = 1;
  if (auto title = findText(kTextTitle)) windowTitle = *title + firmwareVersionText() + " ";
  // Runs through fillPartList into partChange, so the first part is already loaded before the
  // command line or the saved setting is looked at.
  fillSeriesList();
  int position = 0;
  if (!commandLine.partName.empty()) {
    matchCommandLinePart(commandLine.partName);
    // A failed match leaves entry 0 selected, or the earlier -1 when the list is empty; max turns
    // that -1 into a usable position.
    position = std::max(partList.selected, 0);
    defaultButton = kIdUpdateTarget;
  } else {
    defaultButton = kIdLoadFile;
    const int bodyId = settings.getInt(kSettingsSection, "BodyID", -1);
    if (bodyId != -1) {
      // A miss sets the selection to -1, but position is still 0, and the assignment after this
      // block puts the first entry back.
      const int found = selectByIndex(partList, uint32_t(bodyId));
      if (found >= 0 && !partList.entries[size_t(found)].text.empty()) position = found;
    }
  }
  if (!partList.entries.empty()) partList.selected = position;
  // partChange returns early when the index is unchanged. This marker makes it load the definition
  // even if filling the lists already chose the same part.
  currentPart.partIndex = kPartForce;
  partChange();
  if (!commandLine.codeFile.empty()) {
    // With an error code, exists reports a failure as false instead of throwing, so an unreadable
    // path counts as not found.
    std::error_code ec;
    if (std::filesystem::exists(pathFromUtf8(commandLine.codeFile), ec)) {
      // loadFile is called without the area dialog and then takes its offset from loadAddress, so
      // it has to be set first.
      loadAddress = 0;
      commandLineFileLoaded = loadFile(commandLine.codeFile, false) == 0;
      // As after Load File: the path pane and "Auto Reload Code" follow it.
      codeFilePath = commandLine.codeFile;
    } else if (!commandLine.codeFileAsGiven.empty()) {
      // Only a path mapped from Windows form is reported here; for any other missing file the pane
      // stays as partChange cleared it.
      panes[kIdPanePath] = "Can't find " + commandLine.codeFileAsGiven + " (here " + commandLine.codeFile + ")";
    }
  } else if (!commandLine.codeFileProblem.empty()) {
    // mapCommandLineFile empties codeFile whenever it sets a problem text, which is what leads
    // here.
    panes[kIdPanePath] = commandLine.codeFileProblem;
  }
  operationBusy = 0;
  refreshView();
}

// ---- Part selection

void Programmer::fillSeriesList() {
  seriesList.entries.clear();
  for (const Series& s : kSeriesTable)
    if (s.listed) seriesList.entries.push_back(ComboEntry{s.name, s.id});
  // The sort is stable, so names that differ only in case keep their order from kSeriesTable.
  std::stable_sort(seriesList.entries.begin(), seriesList.entries.end(),
                   [](const ComboEntry& a, const ComboEntry& b) { return lessNoCase(a.text, b.text); });
  seriesList.selected = seriesList.entries.empty() ? -1 : 0;
  fillPartList();
}

void Programmer::fillPartList() {
  // With no series selected, selectedIndex answers 0 and the parts of series 0 are asked for.
  partList.entries = parts.partsOfSeries(selectedIndex(seriesList));
  partList.selected = partList.entries.empty() ? -1 : 0;
  partChange();
}

void Programmer::onSeriesSelected(int position) {
  // An invalid position, such as -1 from an empty selection, keeps the old series, yet the part
  // list is still refilled and returns to its first entry.
  if (position >= 0 && size_t(position) < seriesList.entries.size()) seriesList.selected = position;
  fillPartList();
  refreshView();
}

void Programmer::onPartSelected(int position) {
  if (position >= 0 && size_t(position) < partList.entries.size()) partList.selected = position;
  partChange();
  refreshView();
}

// Replaces everything that depends on the part. The order matters: the record is emptied, the
// definition loaded, and only then are the boxes, the view and the panes derived from it. The code
// in the view is dropped.
void Programmer::partChange() {
  const uint16_t selected = uint16_t(selectedIndex(partList));
  // Choosing the same part again must not discard the loaded code or the edited options.
  if (selected == currentPart.partIndex) return;
  currentPart.clear();
  // Option bits are active-low, so 0xFF everywhere means that no option is checked until the
  // definition says otherwise.
  currentPart.optionBytes.fill(0xFF);
  currentPart.defaultsFlag = 1;
  currentPart.partIndex = kPartResetting;
  project.reset();
  currentPart.partIndex = selected;
  parts.load(selected, currentPart);
  // This has to precede showOptions, which relies on each box's index, mask and enabled flag. For
  // parts without an option layout showOptions does nothing, and the unchecking here is the final
  // state.
  rebuildOptionCheckBoxes(true);
  showOptions();
  hexView.send(kHexClearAll, 0, 0);
  hexView.send(kHexSetCapacity, currentPart.capacity, 0);
  // Cleared after the sends above, because a change notice from the view would write the checksum
  // and size panes again.
  panes[kIdPaneChecksum].clear();
  panes[kIdPaneSize].clear();
  panes[kIdPanePath].clear();
}

int Programmer::selectByIndex(ComboModel& combo, uint32_t index) {
  // With duplicate data the later entry wins: for data 5, 7, 5 a search for 5 selects position 2.
  for (int i = int(combo.entries.size()) - 1; i >= 0; --i) {
    if (combo.entries[size_t(i)].data == index) {
      combo.selected = i;
      return i;
    }
  }
  combo.selected = -1;
  return -1;
}

uint32_t Programmer::selectedIndex(const ComboModel& combo) {
  // The 0 for "nothing selected" looks the same as an entry whose data is 0, so callers that must
  // tell them apart have to check combo.selected.
  if (combo.selected < 0 || size_t(combo.selected) >= combo.entries.size()) return 0;
  return combo.entries[size_t(combo.selected)].data;
}

bool Programmer::matchCommandLinePart(const std::string& name) {
  int malformed = 0;
  const std::optional<size_t> at = matchPartName(partList.entries, name, &malformed);
  // One box for each entry that matchPartName counted as malformed, shown whether or not the part
  // is then found.
  for (int i = 0; i < malformed; ++i) ui.show("ERROR", "");
  if (!at) {
    if (!partList.entries.empty()) partList.selected = 0;
    return false;
  }
  // Only the selection moves here; the definition is loaded when the caller runs partChange.
  partList.selected = int(*at);
  partList.enabled = false;
  return true;
}

bool Programmer::selectPart(const PartPlace& place) {
  if (seriesList.entries.empty()) fillSeriesList();
  if (selectByIndex(seriesList, place.seriesId) < 0) return false;
  partList.entries = parts.partsOfSeries(place.seriesId);
  // On a miss the part list already shows the new series with nothing selected, while currentPart
  // still describes the earlier part.
  if (selectByIndex(partList, place.partIndex) < 0) return false;
  partList.enabled = false;
  currentPart.partIndex = kPartForce;  // loaded anew even when it is the part already chosen
  partChange();
  refreshView();
  return true;
}

// ---- Option settings

void Programmer::rebuildOptionCheckBoxes(bool uncheck) {
  for (int i = 0; i < kOptionBoxCount; ++i) {
    OptionCheckBox& box = options[size_t(i)];
    if (auto row = parts.text(currentPart.partIndex, uint16_t(kKeyFirstOptionBox + i))) {
      const OptionRow parsed = parseOptionRow(*row, languageIndex);
      box.enabled = true;
      box.index = parsed.index;
      box.mask = parsed.mask;
      box.caption = parsed.caption;
      box.tip = parsed.tip;
    } else {
      // Resetting the box would also drop its check mark. It is carried over so that the uncheck
      // argument alone decides whether marks survive.
      const bool wasChecked = box.checked;
      box = OptionCheckBox{};
      box.checked = wasChecked;
    }
    if (uncheck) box.checked = false;
  }
  // The fixed tips are registered last, so they are the ones shown.
  for (size_t i = 0; i < kFixedOptionTips.size(); ++i) options[i].tip = kFixedOptionTips[i];
}

// Decides whether the option controls and option bytes are linked at all. For other parts
// showOptions and readBackOptions return at once, so a click changes the box but not the bytes.
bool Programmer::hasOptionLayout() const {
  switch (currentPart.partIndex) {
    case 43: case 44: case 58: case 59: return true;
    default: return false;  // 36..39, 42, 45 are reserved for layouts not carried
  }
}

void Programmer::showOptions() {
  if (!hasOptionLayout()) return;
  auto& bytes = currentPart.optionBytes;
  for (OptionCheckBox& box : options) {
    const bool inArea = box.index >= 0 && size_t(box.index) < bytes.size();
    // A box is checked when all bits of its mask are 0: with mask 0x01, byte 0xFE shows checked
    // and 0xFF unchecked.
    box.checked = box.enabled && inArea && (bytes[size_t(box.index)] & box.mask) == 0;
  }
  // Bytes 4 to 7 form a little-endian word whose low 20 bits are shown. Bytes 34 12 FF FF give
  // 0xFFFF1234, and the edit shows "F1234".
  const uint32_t word = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 |
                        uint32_t(bytes[7]) << 24;
  iwdgText = format("%05X", unsigned(word & 0xFFFFF));
}

void Programmer::readBackOptions() {
  if (!hasOptionLayout()) return;
  auto& bytes = currentPart.optionBytes;
  for (const OptionCheckBox& box : options) {
    // Bits that belong to no enabled box are left as they were loaded.
    if (!box.enabled || box.index < 0 || size_t(box.index) >= bytes.size()) continue;
    uint8_t& b = bytes[size_t(box.index)];
    b = box.checked ? uint8_t(b & ~box.mask) : uint8_t(b | box.mask);
  }
  uint32_t word = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 |
                  uint32_t(bytes[7]) << 24;
  // The upper 12 bits are not editable and are kept: 0xFFFF1234 with the text "00ABC" becomes
  // 0xFFF00ABC, stored as BC 0A F0 FF. As this follows the boxes, the edit wins wherever a mask
  // covers the same bits.
  word = (word & 0xFFF00000u) | (parseHexPrefix(iwdgText) & 0xFFFFF);
  for (int i = 0; i < 4; ++i) bytes[size_t(4 + i)] = uint8_t(word >> (8 * i));
}

void Programmer::onOptionClicked(int box, bool checked) {
  if (box < 0 || box >= kOptionBoxCount) return;
  if (options[size_t(box)].enabled) options[size_t(box)].checked = checked;
  // Reads back every control, not just the clicked box, so pending text in the IWDG edit reaches
  // the option bytes as well.
  readBackOptions();
}

// ---- Code buffer

uint32_t Programmer::loadLimit() const { return parts.loadLimit(currentPart.partIndex); }

std::vector<uint8_t> Programmer::codeBytes() const {
  // A null buffer asks for the length only; the second call copies. The clamp below trims the
  // vector if that call reports fewer bytes, or a negative count.
  const intptr_t length = hexView.send(kHexGetData, 0, 0);
  std::vector<uint8_t> bytes(size_t(std::max<intptr_t>(length, 0)));
  if (!bytes.empty()) {
    const intptr_t copied = hexView.send(kHexGetData, reinterpret_cast<uintptr_t>(bytes.data()), intptr_t(bytes.size()));
    bytes.resize(size_t(std::clamp<intptr_t>(copied, 0, intptr_t(bytes.size()))));
  }
  return bytes;
}

void Programmer::onLoadFile() {
  FileDialog dialog;
  dialog.initialPath = settings.getString(kSettingsSection, "LoadPath").value_or(std::string());
  dialog.mustExist = true;
  dialog.filters = {{"Support Format(*.bin;*.hex;*.zpf)", "*.bin;*.hex;*.zpf"},
                    {"Bin Format(*.bin)", "*.bin"},
                    {"Hex Format(*.hex)", "*.hex"},
                    {"Project Format(*.zpf)", "*.zpf"},
                    {"S-record Format(*.s19;*.s28;*.s37;*.srec)", "*.s19;*.s28;*.s37;*.srec"},
                    {"ELF Format(*.elf;*.axf)", "*.elf;*.axf"},
                    {"all Format(*.*)", "*.*"}};
  auto chosen = ui.openFile(dialog);
  if (!chosen) return;
  loadChosenFile(*chosen);
}

bool Programmer::takesDroppedFile(const std::string& path) {
  const std::string extension = extensionOf(path);
  // ".bin" and ".zpf" are tested by hand; beyond them, any name whose format codeFormatByName
  // recognises is accepted.
  return extension == ".bin" || extension == ".zpf" || codeFormatByName(path).has_value();
}

void Programmer::loadChosenFile(const std::string& path) {
  // Stored before loading, so the next file dialog starts here even when this file is refused.
  settings.setString(kSettingsSection, "LoadPath", path);
  const int answer = loadFile(path, true);
  // A refused project file leaves the window as it was, its path included
  // (Auto Reload Code would offer it again on every activation).
  if (answer == 0 || extensionOf(path) != ".zpf") codeFilePath = path;
  refreshView();
}

// For a code file, each refusal returns before the buffer, the panes or the project record change;
// loadAddress is the one member set earlier. The buffer is then rebuilt as a whole and sent to the
// view.
int Programmer::loadFile(const std::string& path, bool askArea) {
  // Regular files only, read no further than needed.
  const FileInfo info = inspectCodeFile(path);
  if (info.problem != FileProblem::None) return 1;
  // An empty file counts as success but changes nothing, the path pane included.
  if (info.size == 0) return 0;

  const std::string extension = extensionOf(path);
  if (extension == ".zpf") {
    FileInfo read;
    auto file = readWholeFile(path, kMaxCodeFileText, &read);
    if (!file) return 1;
    return projectLoader ? projectLoader(path, *file) : 1;
  }

  // These defaults serve calls without the dialog: the image goes to the last used address, and
  // bytes outside it stay.
  bool keepBuffer = true;
  uint32_t address = loadAddress;
  if (askArea) {
    // The dialog is preset with the part's IAP address. Without a window the default AreaChoice
    // applies: clear the buffer and load at 0.
    std::optional<AreaChoice> area =
        view ? view->askArea(parts.number(currentPart.partIndex, kKeyIapAddress)) : std::optional(AreaChoice{});
    if (!area) return 1;
    keepBuffer = !area->clearBuffer;
    address = area->address;
  }

  const uint32_t limit = loadLimit();
  // Also guarantees that limit - address below is at least 1 and cannot wrap.
  if (address >= limit) {
    ui.show(format("The address 0x%X lies outside the code area of this part (0x%X bytes) !", unsigned(address),
                   unsigned(limit)),
            text(kTextError), Icon::Error);
    return 1;
  }
  loadAddress = address;

  // Counted from the image's start, not the part's: limit 0x8000 and address 0x2000 leave 0x6000
  // bytes.
  const uint64_t keepLimit = uint64_t(limit - address);
  std::optional<LoadedCode> code =
      readCodeFile ? readCodeFile(path, keepLimit)
                   : readCode(path, codeFormatByName(path).value_or(CodeFormat::Binary), keepLimit);
  if (!code || code->file.problem != FileProblem::None) return 1;
  std::vector<uint8_t> image = std::move(code->data);
  // Kept apart from the size of the data, since this length decides below whether the file runs
  // past the limit.
  uint64_t imageLength = code->length;
  if (code->broken) {
    const std::string problem = code->format == CodeFormat::IntelHex
                                    ? intelHexProblemText(path, code->hexProblem)
                                    : path + ", " + formatBreakText(*code->broken);
    if (!keepBrokenFile(problem)) return 3;
  }
  // Nothing of the file lands in the part: truncation would leave only 0xFF.
  if (code->lowest && *code->lowest >= keepLimit) {
    const std::string reason = outsideCodeAreaText(path, *code->lowest, code->length, keepLimit, address);
    if (loadRefused) {
      loadRefused(reason);
    } else {
      ui.beep(Sound::Exclamation);
      ui.show(reason + "\n\nNothing was loaded.", text(kTextWarning), Icon::Warning);
    }
    return 4;
  }

  // The sum is 64 bits wide, so a large length cannot wrap past the test. Limit 0x8000, address
  // 0x2000 and length 0x7000 give 0x9000, and on OK the length is cut to 0x6000.
  if (imageLength + address > limit) {
    ui.beep(Sound::Question);
    if (messageBoxFromTexts(kTextTruncate, kTextWarning, Icon::Warning, Buttons::OkCancel, 1) != Answer::Ok) return 2;
    imageLength = limit - address;
  }
  // Cuts a truncated image or fills up a short one, so exactly imageLength bytes are merged below.
  image.resize(size_t(imageLength), 0xFF);

  // The file's name, without folder, in the ANSI code page.
  const std::string ansiName = utf8ToAnsi(utf8FromPath(pathFromUtf8(path).filename()));
  project.codeFileName.fill(0);
  // At most 255 bytes, because the count is stored in a single byte.
  const size_t nameLength = std::min<size_t>(ansiName.size(), 255);
  std::copy_n(ansiName.begin(), nameLength, project.codeFileName.begin());
  project.codeFileNameLength = uint8_t(nameLength);

  // Example: 0x100 old bytes and a 0x80-byte image at 0x200 give a length of 0x280, with 0xFF in
  // the gap from 0x100 to 0x1FF. With the buffer cleared, old is 0 and everything below the image
  // is 0xFF.
  const uint32_t old = keepBuffer ? currentPart.codeSize : 0;
  const uint32_t end = address + uint32_t(imageLength);
  const uint32_t newLength = std::max(old, end);
  std::vector<uint8_t> merged(newLength, 0xFF);
  if (old > 0) {
    std::vector<uint8_t> current = codeBytes();
    // The view may return fewer bytes than codeSize; the missing ones stay 0xFF.
    std::copy_n(current.begin(), std::min<size_t>(old, current.size()), merged.begin());
  }
  // Copied last, so the file's bytes replace old ones where the two overlap.
  std::copy(image.begin(), image.end(), merged.begin() + address);

  if (newLength > 0) {
    currentPart.codeSize = newLength;
    currentPart.codeChecksum = uint16_t(checksum(merged));
    // Emptied before the sends, so that a change notice can fill them through onHexViewChange with
    // the new values.
    panes[kIdPaneChecksum].clear();
    panes[kIdPaneSize].clear();
    panes[kIdPanePath] = path;
    hexView.send(kHexClearAll, 0, 0);
    // merged is local to this function, so the pointer is valid only until loadFile returns.
    hexView.send(kHexSetData, reinterpret_cast<uintptr_t>(merged.data()), intptr_t(merged.size()));
  }
  return 0;
}

bool Programmer::keepBrokenFile(const std::string& problem) {
  if (brokenFileDecision) return brokenFileDecision(problem);
  MessageBox box;
  box.text = problem + "\n\nOnly the data before this point was read. OK keeps it; Cancel leaves the buffer as it was.";
  box.caption = text(kTextWarning);
  box.icon = Icon::Warning;
  box.buttons = Buttons::OkCancel;
  box.defaultButton = 1;
  ui.beep(Sound::Exclamation);
  // Any answer other than OK, such as closing the box, rejects the partial data.
  return ui.messageBox(box) == Answer::Ok;
}

// Takes size and checksum from the view, so edits made there reach currentPart too. It only
// queries the view; the null buffer makes kHexGetData answer the length.
void Programmer::onHexViewChange() {
  currentPart.codeChecksum = uint16_t(hexView.send(kHexGetSum, 0, 0));
  panes[kIdPaneChecksum] = checksumPaneText(text(kTextChecksum), currentPart.codeChecksum);
  currentPart.codeSize = uint32_t(hexView.send(kHexGetData, 0, 0));
  panes[kIdPaneSize] = sizePaneText(text(kTextSize), currentPart.codeSize);
  refreshView();
}

// ---- Window events

void Programmer::onActivate() {
  if (autoReload) {
    // Uses the last load address without asking. Hex view edits inside the image's range are
    // overwritten by the file's bytes. The answer is ignored, since a refused file leaves the
    // buffer alone.
    loadFile(codeFilePath, false);
    refreshView();
  }
}

void Programmer::onButton(int id) {
  auto it = buttonHandlers.find(id);
  // An id without a handler, or with an empty one, does nothing but the refresh.
  if (it != buttonHandlers.end() && it->second) it->second();
  refreshView();
}

void Programmer::onSystemCommand(uint32_t command) {
  // Windows uses the low four bits of a system command internally, so they are masked off: 0x13
  // still means 0x10.
  switch (command & 0xFFF0) {
    case kCmdAbout:
      if (view) view->showAbout();
      break;
    case kCmdCheckUpdate: onCheckUpdate(); break;
    default: break;
  }
}

void Programmer::onCheckUpdate() {
  if (updateCheck) updateCheck(0);
  settings.setInt(kSettingsSection, "CheckVersion", 1);
}

void Programmer::saveSettingsOnClose() {
  // Has to come first, so that pOR below holds what the controls show now.
  readBackOptions();
  // Stores the part's index rather than its list position, matching the search by data in
  // initialize.
  settings.setInt(kSettingsSection, "BodyID", int(selectedIndex(partList)));
  const auto& bytes = currentPart.optionBytes;
  // optionByteCount must not exceed the array's size, as it sets the end of the copied range.
  settings.setBinary(kSettingsSection, "pOR",
                     std::vector<uint8_t>(bytes.begin(), bytes.begin() + currentPart.optionByteCount));
}

void Programmer::onCloseRequest() {
  saveSettingsOnClose();
  // onExit saves again before calling onClosing; the read-back gives the same bytes from unchanged
  // controls, so the second pass stores equal values.
  onExit();
}

void Programmer::onExit() {
  saveSettingsOnClose();
  if (onClosing) onClosing();
}

bool Programmer::isEnabled(int id) const {
  auto it = enabled.find(id);
  return it == enabled.end() || it->second;
}

void Programmer::refreshView() {
  if (view) view->refresh();
}

// ---- Command line

std::optional<std::string> parseCommandLine(const std::vector<std::string>& args, CommandLine* out) {
  *out = CommandLine{};
  if (args.size() == 1) {
    out->loaderMode = true;
    return std::nullopt;
  }
  if (args.size() < 2) return std::nullopt;
  // The part name goes into a buffer of 260 characters.
  std::u16string part = toUtf16(args[0]);
  // A part name that is too long is cut silently, whereas a long file path below is an error.
  if (part.size() > kPathLimit) part.resize(kPathLimit);
  out->partName = toUtf8(part);
  std::string file;
  // Restores a path that was split at its blanks: "C:\my" and "file.hex" become "C:\my file.hex".
  // Each gap becomes one blank, however many separated the words before.
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) file += ' ';
    file += args[i];
  }
  // On this error partName is already set, but codeFile stays empty.
  if (utf16Length(file) > kPathLimit) return std::string("The path of the file is too long !");
  out->codeFile = file;
  return std::nullopt;
}

void mapCommandLineFile(CommandLine* line, const std::filesystem::path& programFolder) {
  if (systemUsesWindowsPaths() || !isDrivePath(line->codeFile)) return;
  const std::optional<std::filesystem::path> prefix = winePrefixOf(programFolder);
  std::filesystem::path here;
  // Saved before mapping overwrites codeFile; initialize also uses it to recognise a mapped path.
  line->codeFileAsGiven = line->codeFile;
  if (mapIdePath(line->codeFile, prefix, programFolder, &here) == kOk) {
    // Through the drive's link to the folder it leads to, as the window shows it.
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist, so a missing file still gets
    // a readable location for the message in initialize.
    const std::filesystem::path real = std::filesystem::weakly_canonical(here, ec);
    line->codeFile = utf8FromPath(ec ? here : real);
    return;
  }
  const std::string drive = line->codeFile.substr(0, 2);
  if (prefix) {
    // Where the drive would lead, had the prefix one.
    std::string rest = line->codeFile.substr(2);
    // Builds the location for the message only: "D:\proj\a.hex" becomes "/proj/a.hex" behind
    // "dosdevices/d:".
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    line->codeFileProblem = "Can't find " + line->codeFileAsGiven + " (here " +
                            utf8FromPath(*prefix / "dosdevices" / lowerAscii(drive)) + rest +
                            "): the Wine prefix has no drive " + drive;
  } else {
    line->codeFileProblem = "Can't find " + line->codeFileAsGiven + ": no Wine prefix holds this program's folder " +
                            utf8FromPath(programFolder);
  }
  // The empty path makes initialize skip loading and show codeFileProblem instead.
  line->codeFile.clear();
}

std::string loadedFileText(const Programmer& programmer) {
  auto pane = [&](int id) {
    // Looked up with find because the programmer is const here; a pane never written reads as
    // empty text.
    auto it = programmer.panes.find(id);
    return it == programmer.panes.end() ? std::string() : it->second;
  };
  return "file: " + pane(kIdPanePath) + "\nsize: " + pane(kIdPaneSize) + "\nchecksum: " + pane(kIdPaneChecksum) + "\n";
}

std::optional<std::string> commandLineAnswer(const std::vector<std::string>& args, const ResourceTable* resources) {
  // Help and version count only as the sole argument; with more, the first one is taken as a part
  // name by parseCommandLine.
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help" || args[0] == "-h")
    return "Usage: Tolvar_Programmer [PART FILE]\n"
           "\n"
           "Without arguments the window opens with the part chosen last.\n"
           "  PART FILE    select the part PART (locked) and load the code file FILE;\n"
           "               the words after PART are joined with single blanks into\n"
           "               the file's path (the IDE's Tools-menu call \"$D #H\")\n"
           "  ARGUMENT     any other single argument starts with the adapter treated\n"
           "               as being in its loader state, ready for a firmware update\n"
           "  --print-loaded PART FILE\n"
           "               start as with PART FILE, print the code file's path,\n"
           "               size and checksum as the window shows them, and exit\n"
           "               (status 1 when the file was not loaded)\n"
           "  -h, --help   print this help and exit\n"
           "  --version    print the version and exit\n";
  if (args[0] == "--version") {
    const Version v = tableVersion(resources).value_or(Version{});
    return format("Tolvar_Programmer %u.%u.%u.%u\n", unsigned(v.part[0]), unsigned(v.part[1]), unsigned(v.part[2]),
                  unsigned(v.part[3]));
  }
  // Any other single argument falls through to parseCommandLine, which turns it into loaderMode.
  return std::nullopt;
}

}  // namespace tolvar::programmer
