// ProgrammerDialog (dialog 102): the programmer's main window. It builds the
// controls from the template, shows the state of its Programmer core and
// forwards every user action to it.
#pragma once
#include <QMenu>
#include <functional>
#include <memory>

#include "platform/qt/template_dialog.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer::qt {

class ProgrammerDialog : public tolvar::qt::TemplateDialog, public ProgrammerView {
 public:
  // The hex view (control 1022) comes from the window class "HEXEDIT10"
  // registered by the HexEdit library.
  ProgrammerDialog(Ui& ui, Settings& settings, Module* driver = nullptr, QWidget* parent = nullptr);
  ~ProgrammerDialog() override;

  Programmer& programmer() { return *programmer_; }

  // The initialisation of the main dialog: system menu, icon, hex view
  // set-up, captions, lists, the part to select, the command-line file.
  void initialize(const CommandLine& commandLine);

  // The system menu's stand-in: "Minimize", "Close", a separator, "Check
  // update" and the about item. It opens from the banner's context menu and
  // with Alt+Space or Shift+F10.
  QMenu* systemMenu() { return systemMenu_; }
  void showSystemMenu();

  // Run when the window closes (the adapter link cancels its operation).
  std::function<void()> onClose;

  // ProgrammerView
  void refresh() override;
  std::optional<AreaChoice> askArea(uint32_t preset) override;
  void drawProgress(int percent) override;
  void repaint() override;
  void showAbout() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override;  // the cancel command: "Exit"
  void changeEvent(QEvent* event) override;
  // A code or project file dropped on the window loads as Load File loads it.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildSystemMenu();
  void configureHexView();
  void bindControls();

  std::unique_ptr<HexViewPort> missingView_;  // only when "HEXEDIT10" is not registered
  std::unique_ptr<Programmer> programmer_;
  QMenu* systemMenu_ = nullptr;
  bool refreshing_ = false;
  // Activation that returns from one of our own windows (a message box, a
  // file dialog) is not a return to the programmer, so it does not reload.
  bool leftForOwnWindow_ = false;
};

}  // namespace tolvar::programmer::qt
