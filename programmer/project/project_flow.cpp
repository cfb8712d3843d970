/*
 * Connects project files to the main window: loading a file into it, saving its code and part, and
 * offering the request form after a save. A load validates the bytes and the part before it
 * changes the window's selection, then switches part and copies the file's values over the result.
 * A save asks for a path, writes the file and, when a form view was given, passes the path on to
 * the form. The state shared by these steps lives in the Programmer, and attachProjectFiles hooks
 * both operations into it.
 */
#include "programmer/project/project_flow.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/ui.h"
#include "programmer/project/project_save.h"
#include "programmer/shell/code_buffer.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {
namespace {

// The lookup keeps a reference to the programmer, so it must not outlive it.
TextLookup textsOf(const Programmer& p) {
  return [&p](int id) { return p.text(uint16_t(id)); };
}

// The part index has a definition whose series the series list offers.
bool partSupported(const Programmer& p, uint16_t partIndex) {
  if (!p.parts.name(partIndex)) return false;
  const uint32_t series = p.parts.number(partIndex, kKeySeries);
  return std::any_of(p.seriesList.entries.begin(), p.seriesList.entries.end(),
                     [&](const ComboEntry& e) { return e.data == series; });
}

}  // namespace

// Returns 0 when the file was loaded and 1 when it was refused or declined. The trailer is parsed
// twice: first to learn the part, then again after the part change.
int loadProjectFile(Programmer& p, const std::string& path, std::span<const uint8_t> bytes) {
  if (checkProjectImage(bytes) == 0) {
    p.messageBoxFromTexts(kMsgIncompatible, kTextError, Icon::None);
    return 1;
  }
  // A refused or declined load leaves the window as it was: the part, the
  // code, the panes and the project record, so no later save carries the
  // refused file's names and spare bytes around other code.
  const ProjectFile before = p.project;
  auto refuse = [&p, &before] {
    p.project = before;
    return 1;
  };

  // readTrailer resets nothing itself, so without this a longer option area from the old record
  // would show through behind a shorter one.
  p.project.reset();
  TrailerResult parsed = p.project.readTrailer(bytes);
  if (!parsed.usable()) {
    showTrailerMessage(p.ui, textsOf(p), parsed.messageId);
    return refuse();
  }
  if (parsed.kind == TrailerResult::Older) {
    MessageBox box{p.text(kMsgOlderEdition), kProgramTitle, Icon::Question, Buttons::YesNo};
    if (p.ui.messageBox(box) != Answer::Yes) return refuse();
  }
  // A file that is nothing but a trailer is refused without a message.
  if (parsed.codeLength == 0) return refuse();
  if (p.project.partIndex == 0xFFFF || !partSupported(p, p.project.partIndex)) {
    p.messageBoxFromTexts(kMsgTargetUnsupported, kTextError, Icon::None);
    return refuse();
  }

  // Select the file's series and part and reset the window to that part.
  const uint16_t partIndex = p.project.partIndex;
  // The order counts: the series is selected before the part list is filled, and the part can be
  // selected once its entry is in that list.
  Programmer::selectByIndex(p.seriesList, p.parts.number(partIndex, kKeySeries));
  p.fillPartList();
  Programmer::selectByIndex(p.partList, partIndex);
  p.currentPart.partIndex = kPartForce;
  p.project.partIndex = kPartForce;
  p.partChange();

  // The part change reset the record: parse once more.
  p.project.reset();
  parsed = p.project.readTrailer(bytes);
  if (!parsed.usable()) {
    showTrailerMessage(p.ui, textsOf(p), parsed.messageId);
    parsed.codeLength = 0;
  }

  CurrentPart& part = p.currentPart;
  part.partIndex = p.project.partIndex;
  // Bounded by both sides: the part's own option byte count and the 176 bytes of the record's
  // area.
  std::copy_n(p.project.optionArea.begin(), std::min<size_t>(part.optionByteCount, p.project.optionArea.size()),
              part.optionBytes.begin());
  part.codeSize = p.project.codeSize;
  part.codeChecksum = p.project.codeChecksum;
  part.defaultsFlag = 0;
  p.showOptions();

  if (parsed.codeLength > 0) {
    std::span<const uint8_t> code = bytes.first(parsed.codeLength);
    // Size and checksum of the real image replace the stored ones. With a 1000-byte image and a
    // stored code size of 900, the part ends up with 1000.
    part.codeSize = uint32_t(code.size());
    part.codeChecksum = uint16_t(checksum(code));
    p.panes[kIdPaneSize].clear();
    p.panes[kIdPaneChecksum].clear();
    p.panes[kIdPanePath] = path;
    p.hexView.send(kHexClearAll, 0, 0);
    p.hexView.send(kHexSetData, reinterpret_cast<uintptr_t>(code.data()), intptr_t(code.size()));
  }
  return 0;
}

void saveProject(Programmer& p, Clock& clock, RequestFormView* formView) {
  if (p.hexView.send(kHexGetData, 0, 0) == 0) {
    p.ui.show(kCodeBufferEmpty, kSaveCaption);
    return;
  }
  FileDialog dialog;
  auto remembered = p.settings.getString(kSettingsSection, kZpfSavePathKey);
  dialog.initialPath = remembered && !remembered->empty() ? *remembered : utf8FromPath(executablePath());
  dialog.filters = {{"Zentrio Project Format(*.zpf)", "*.zpf"}, {"All Format(*.*)", "*.*"}};
  dialog.defaultExtension = "zpf";
  dialog.confirmOverwrite = true;
  auto chosen = p.ui.saveFile(dialog);
  if (!chosen) return;
  // Remembered before the write, so the next dialog starts from this path even if the save fails.
  p.settings.setString(kSettingsSection, kZpfSavePathKey, *chosen);

  std::vector<uint8_t> code = p.codeBytes();
  if (!code.empty()) {
    p.readBackOptions();
    uint32_t error = writeProjectFile(pathFromUtf8(*chosen), code, p.project, p.currentPart, clock);
    if (error != kOk) {
      std::string reason = errorMessage(error);
      p.ui.show(format("The project file \"%s\" could not be saved%s%s", chosen->c_str(), reason.empty() ? "." : ":\n",
                       reason.c_str()),
                kSaveCaption, Icon::Error);
      // Leaves before the request form, so no form is offered for a file that was not written.
      return;
    }
  }
  if (formView) offerRequestForm(p, *formView, *chosen);
}

// The answers go into the programmer before the form is built, because requestFormInput reads them
// from there. If the dialog yields no texts, the earlier ones stay.
void offerRequestForm(Programmer& p, RequestFormView& formView, const std::string& path) {
  auto texts = formView.askRequestTexts();
  if (!texts) return;
  p.requestTo = texts->to;
  p.requestFrom = texts->from;
  p.requestPartNo = texts->partNo;
  std::string formText;
  buildRequestForm(p, formText, path);
  formView.showForm(p, formText);
}

RequestFormInput requestFormInput(const Programmer& p, const std::string& path) {
  RequestFormInput in;
  in.requestTo = p.requestTo;
  in.requestFrom = p.requestFrom;
  in.requestPartNo = p.requestPartNo;
  auto entry = std::find_if(p.partList.entries.begin(), p.partList.entries.end(),
                            [&](const ComboEntry& e) { return e.data == p.currentPart.partIndex; });
  // Without a list entry for the current part, mcuBody keeps its initial value.
  if (entry != p.partList.entries.end()) in.mcuBody = entry->text;
  in.projectPath = path;
  in.rulesPartIndex = p.currentPart.partIndex;
  in.firstOptionEnabled = p.options[0].enabled;
  // Looks texts up on demand through a reference, so the returned input must not outlive the
  // programmer.
  in.partKey = [&p](uint16_t partIndex, uint16_t key) { return p.parts.text(partIndex, key); };
  return in;
}

const std::string& buildRequestForm(Programmer& p, std::string& formText, const std::string& path) {
  return buildRequestForm(formText, requestFormInput(p, path), p.ui, textsOf(p));
}

// Both handlers hold references to the programmer, and the save handler also keeps the clock and
// the form view pointer; these must live as long as the handlers can be called. A null form view
// means saving without the form.
void attachProjectFiles(Programmer& p, Clock& clock, RequestFormView* formView) {
  p.projectLoader = [&p](const std::string& path, std::span<const uint8_t> bytes) {
    return loadProjectFile(p, path, bytes);
  };
  p.buttonHandlers[kIdSaveZpf] = [&p, &clock, formView] { saveProject(p, clock, formView); };
}

}  // namespace tolvar::programmer
