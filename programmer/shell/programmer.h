// The programmer's main window without its widgets: the state of every
// control the sequences read and write, and the operations on it. The Qt
// dialog (programmer/ui) shows this state and forwards the user's actions;
// the tolvar command and the tests drive it headless.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hexedit/hex_view_port.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/model/project_record.h"
#include "programmer/shell/code_file.h"
#include "programmer/shell/combo_model.h"
#include "programmer/shell/current_part.h"
#include "programmer/shell/part_definition.h"
#include "programmer/shell/text_table.h"

namespace tolvar::programmer {

// Control ids of the main dialog that the sequences address.
enum ControlId : int {
  kIdExit = 2,
  kIdPartList = 1002,
  kIdUserDefine = 1005,
  kIdWholeChip = 1009,
  kIdLoadFile = 1013,
  kIdInsertIsp = 1014,
  kIdUpdateTarget = 1016,
  kIdUpdateProgrammer = 1017,
  kIdSaveZpf = 1018,
  kIdHexView = 1022,
  kIdFirstOption = 1026,
  kIdPanePath = 1046,
  kIdPaneSize = 1047,
  kIdPaneChecksum = 1048,
  kIdSeriesList = 1104,
  kIdIwdgEdit = 1106,
  kIdAutoReload = 1149,
};

// Texts of the main window by id.
enum TextId : uint16_t {
  kTextTitle = 102,
  kTextAreaTitle = 146,
  kTextError = 1101,
  kTextChecksum = 1105,
  kTextSize = 1106,
  kTextWarning = 1107,
  kTextTruncate = 1108,
  kTextDllMismatch = 2007,
};

// Settings of the programmer (section "Settings").
inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kApplicationKey = "Tolvar_Programmer";

// System menu commands.
inline constexpr uint32_t kCmdAbout = 0x10;
inline constexpr uint32_t kCmdCheckUpdate = 0x400;

// Controls whose captions come from the text table at initialisation.
inline constexpr std::array<int, 18> kMainCaptionIds = {1013, 1014, 2,    1016, 1017, 1018, 1049, 1050, 1051,
                                                         1052, 1053, 1054, 1055, 1056, 1057, 1058, 1059, 1149};

struct OptionCheckBox {
  int index = 0;     // option-byte index
  uint8_t mask = 0;  // bits that a check clears (active-low)
  bool enabled = false;
  bool checked = false;
  std::string caption;
  std::string tip;
};

// What the area dialog answers.
struct AreaChoice {
  bool clearBuffer = true;
  uint32_t address = 0;  // 0 for the AP area
};

// What start-up took from the command line.
struct CommandLine {
  std::string partName;  // first argument
  std::string codeFile;  // the rest, joined with single spaces; where it lies here
  bool loaderMode = false;  // exactly one argument
  // The code file as given when it was a Windows path that codeFile maps
  // (mapCommandLineFile); empty otherwise.
  std::string codeFileAsGiven;
  // Why a code file given as a Windows path maps to no file here, naming
  // both forms; empty when it maps.
  std::string codeFileProblem;
};

// A code file given as a Windows path: the IDE under Wine starts the
// programmer with "$D #H" expanded to "C:\proj\blinky.hex" (or
// "Z:\home\...\blinky.hex"). Such a path is mapped through the Wine prefix
// that holds the programmer's own folder (the same mapping the setup uses for
// TOOLS.INI); on Windows, and for any other path, the line stays as it is.
void mapCommandLineFile(CommandLine* line, const std::filesystem::path& programFolder);

// The window side of the main dialog, for what only the window can do.
class ProgrammerView {
 public:
  virtual ~ProgrammerView() = default;
  // The state changed: show lists, options, panes and button states again.
  virtual void refresh() {}
  // The area dialog, preset to an address; none when cancelled.
  virtual std::optional<AreaChoice> askArea(uint32_t preset) {
    (void)preset;
    return AreaChoice{};
  }
  // Progress bar in pane 1046 (0..100; negative erases it).
  virtual void drawProgress(int percent) { (void)percent; }
  virtual void repaint() {}
  // The about box (dialog 100).
  virtual void showAbout() {}
};

class Programmer {
 public:
  Programmer(Ui& ui, Settings& settings, HexViewPort& hexView, const ResourceTable* resources = ownResources());
  Programmer(const Programmer&) = delete;
  Programmer& operator=(const Programmer&) = delete;

  // ---- Collaborators
  Ui& ui;                          // message boxes, sounds, file dialogs
  Settings& settings;              // per-user values of section "Settings"
  HexViewPort& hexView;            // control 1022: holds the code bytes
  ProgrammerView* view = nullptr;  // the window, when there is one
  Module* driver = nullptr;        // the adapter driver library loaded at start-up
  TextTable texts;                 // text tables and part definitions
  PartCatalog parts;               // the part definitions of texts

  // ---- State of the main window
  uint16_t languageIndex = 0;          // selects text table 256 + languageIndex
  uint16_t formWord = 256;             // copied into every project record
  CurrentPart currentPart;             // the selected part and the code buffer's size/sum
  ProjectFile project;                 // the project record
  ComboModel seriesList;               // control 1104
  ComboModel partList;                 // control 1002
  std::array<OptionCheckBox, kOptionBoxCount> options;  // controls 1026..1037
  std::string iwdgText;                // edit 1106 (IWDGCNT, hexadecimal)
  std::map<int, std::string> panes;    // 1046 file path, 1047 size, 1048 checksum
  std::map<int, bool> enabled;         // push buttons' enabled states (absent = enabled)
  int defaultButton = kIdLoadFile;     // the default push button (1013 or 1016)
  std::string windowTitle;             // empty: the template's caption stays
  std::string codeFilePath;            // file last chosen with Load File
  bool commandLineFileLoaded = false;  // the command line's code file was read in
  uint32_t loadAddress = 0;            // offset where the next file is placed
  int operationBusy = 0;               // 1 while a programming operation runs
  int loaderMode = 0;                  // adapter treated as being in its loader state
  std::string requestTo, requestFrom, requestPartNo;  // the request-form lines
  bool autoReload = false;             // checkbox 1149 "Auto Reload Code"

  // ---- Seams filled by other parts of the programmer
  // Reads a ".zpf" file; answers like loadFile. Empty: project files are refused (1).
  std::function<int(const std::string& path, std::span<const uint8_t> bytes)> projectLoader;
  // Reads a code file for Load File into its image below keepLimit. Empty:
  // the format the name claims (.hex, .s19/.s28/.s37/.srec, .elf/.axf),
  // raw binary for any other name. The command line reads by content and may
  // refuse a file (none: loadFile answers 1).
  std::function<std::optional<LoadedCode>(const std::string& path, uint64_t keepLimit)> readCodeFile;
  // Click handlers of 1016 Update Target, 1017 Update Programmer, 1018 Save *.ZPF.
  std::map<int, std::function<void()>> buttonHandlers;
  // The update check (mode 1 at start-up, 0 from the menu).
  std::function<void(int mode)> updateCheck;
  // Run by the Exit command after the settings are written (adapter notifications).
  std::function<void()> onClosing;
  // Decides on a broken code file in place of the warning box (the command
  // line: refuse unless partial files are allowed). Gets the line-numbered
  // problem; true keeps the data read before it.
  std::function<bool(const std::string& problem)> brokenFileDecision;
  // Told why a file is not loaded (none of its data lies in the code area)
  // in place of the warning box (the command line, which refuses it).
  std::function<void(const std::string& reason)> loadRefused;

  // ---- Texts
  std::optional<std::string> findText(uint16_t id) const;  // current table
  std::string text(uint16_t id) const;                     // empty when missing
  // A box with the body and caption of two text ids (missing ones empty).
  Answer messageBoxFromTexts(uint16_t body, uint16_t caption, Icon icon, Buttons buttons = Buttons::Ok,
                             int defaultButton = 0);
  // " FW = v2.07" from the last two bytes of the driver's "FW" 5002
  // (" FW = v%X.%02X").
  std::string firmwareVersionText() const;

  // ---- Initialisation (the main dialog's, after its controls exist)
  void initialize(const CommandLine& commandLine);

  // ---- Part selection
  void fillSeriesList();
  void fillPartList();
  void onSeriesSelected(int position);  // control 1104 selection change
  void onPartSelected(int position);    // control 1002 selection change
  void partChange();
  // Selects the entry whose data is index (searching from the last); answers
  // its position or -1 (then nothing is selected).
  static int selectByIndex(ComboModel& combo, uint32_t index);
  // The data of the selected entry; 0 when none is selected.
  static uint32_t selectedIndex(const ComboModel& combo);
  // Selects the part named on the command line; true (and the list locked)
  // when found.
  bool matchCommandLinePart(const std::string& name);
  // Chooses a part found in the catalog (PartCatalog::find) as the command
  // line does: its series and part selected, the part list locked, the
  // definition loaded anew. False when the lists do not hold it.
  bool selectPart(const PartPlace& place);

  // ---- Option settings
  void rebuildOptionCheckBoxes(bool uncheck);
  void showOptions();      // option bytes -> controls
  void readBackOptions();  // controls -> option bytes
  void onOptionClicked(int box, bool checked);  // box 0..11

  // ---- Code buffer
  void onLoadFile();  // button 1013
  // What Load File does with the file the user chose (also a file dropped on
  // the window): remember it, load it asking for the area, keep its path.
  void loadChosenFile(const std::string& path);
  // Whether a dropped file is one Load File offers (.bin, .hex, .zpf).
  static bool takesDroppedFile(const std::string& path);
  // 0 loaded or nothing to load, 1 not loaded, 2 cancelled at the truncation
  // warning, 3 cancelled at the broken-file warning, 4 refused because none
  // of the file's data lies in the code area.
  int loadFile(const std::string& path, bool askArea);
  // A code file broke off early (problem: "<file>, line N: what"): true keeps
  // the part read. Asks brokenFileDecision, or else the user with a warning.
  bool keepBrokenFile(const std::string& problem);
  void onHexViewChange();  // the hex view's change notification
  uint32_t loadLimit() const;  // the current part's loader limit
  std::vector<uint8_t> codeBytes() const;  // the view's bytes, copied out

  // ---- Window events
  void onActivate();                     // reloads when "Auto Reload Code" is checked
  void onButton(int id);                 // 1016, 1017, 1018 (and 1014: nothing)
  void onSystemCommand(uint32_t command);  // 0x10 about, 0x400 check update
  void onCheckUpdate();
  void onCloseRequest();                 // the close box: read-back and settings
  void onExit();                         // "Exit": read-back, settings, onClosing
  void saveSettingsOnClose();            // BodyID and pOR

  bool isEnabled(int id) const;
  void setEnabled(int id, bool on) { enabled[id] = on; }

 private:
  bool hasOptionLayout() const;
  void refreshView();
};

// The command line as it arrives, already split (program name left out).
// Answers the error text when the joined file path is too long.
std::optional<std::string> parseCommandLine(const std::vector<std::string>& args, CommandLine* out);

// What "--help"/"-h" or "--version", given alone, prints instead of opening the
// window; none for every other command line (a single other argument keeps
// its loader-state meaning).
// The option that starts the programmer as usual, prints loadedFileText and
// ends it without showing the window.
inline constexpr const char* kPrintLoadedOption = "--print-loaded";
// The code file's panes as the window shows them, a line each: "file: ...",
// "size: ...", "checksum: ...".
std::string loadedFileText(const Programmer& programmer);

std::optional<std::string> commandLineAnswer(const std::vector<std::string>& args,
                                             const ResourceTable* resources = ownResources());

}  // namespace tolvar::programmer
