#include "programmer/ui/programmer_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>

#include "platform/qt/window_class.h"
#include "platform/resources.h"
#include "programmer/ui/area_dialog.h"
#include "programmer/ui/dialog_templates.h"
#include "programmer/ui/hex_digit_edit.h"
#include "programmer/ui/progress_pane.h"
#include "programmer/ui/text_setters.h"

namespace tolvar::programmer::qt {

namespace {

constexpr uint32_t kHexViewBackground = 0x00C8C8C8;  // RGB(200, 200, 200)

// Answers the hex view's messages with an empty content; stands in only when
// the window class is missing, so the window still opens.
class EmptyHexView : public HexViewPort {
 public:
  intptr_t send(uint32_t, uintptr_t, intptr_t) override { return 0; }
};

QWidget* createCustomControl(const tolvar::qt::ControlTemplate& control, QWidget* parent) {
  QWidget* w = tolvar::qt::windowClasses().create(control.className, parent);
  if (auto* frame = qobject_cast<QFrame*>(w); frame && (control.flags & tolvar::qt::kSunken))
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  return w;
}

QPixmap resourcePixmap(std::string_view type, uint32_t id) {
  QPixmap pixmap;
  if (auto bytes = ownResource(type, id)) pixmap.loadFromData(bytes->data(), uint(bytes->size()), "PNG");
  return pixmap;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// The one local file a drag carries, when it is one Load File takes.
std::optional<std::string> droppedCodeFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile())
    return std::nullopt;
  // The system's own form of the path (backslashes on Windows).
  const std::string path = QDir::toNativeSeparators(data->urls()[0].toLocalFile()).toStdString();
  if (!Programmer::takesDroppedFile(path)) return std::nullopt;
  return path;
}

}  // namespace

ProgrammerDialog::ProgrammerDialog(Ui& ui, Settings& settings, Module* driver, QWidget* parent)
    : TemplateDialog(mainDialogTemplate(), parent, createCustomControl) {
  HexViewPort* port = dynamic_cast<HexViewPort*>(control(kIdHexView));
  if (!port) {
    missingView_ = std::make_unique<EmptyHexView>();
    port = missingView_.get();
  }
  programmer_ = std::make_unique<Programmer>(ui, settings, *port);
  programmer_->view = this;
  programmer_->driver = driver;
  // The application quits: an operation that runs is cancelled.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    if (onClose) onClose();
  });
  setSwallowEscape(true);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  as<QLabel>(kIdBanner)->setPixmap(resourcePixmap("BITMAP", 151));
  // The option rows are 8 dialog units high: draw their boxes to fit a row.
  const int box = std::min(13, dluToPixelsY(8) - 2);
  for (int i = 0; i < kOptionBoxCount; ++i)
    control(kIdFirstOption + i)->setStyleSheet(QString("QCheckBox::indicator { width: %1px; height: %1px; }").arg(box));
  // "Auto Reload Code" sits in a row as high as the option rows: its box too.
  control(kIdAutoReload)->setStyleSheet(QString("QCheckBox::indicator { width: %1px; height: %1px; }").arg(box));
  bindControls();
}

ProgrammerDialog::~ProgrammerDialog() {
  // The core and the widgets let go of each other before either goes.
  programmer_->view = nullptr;
  programmer_->hexView.onChange = nullptr;
}

void ProgrammerDialog::initialize(const CommandLine& commandLine) {
  buildSystemMenu();
  const QPixmap icon = resourcePixmap("ICON", 128);
  setWindowIcon(QIcon(icon));
  configureHexView();
  as<QLineEdit>(kIdIwdgEdit)->setMaxLength(5);
  as<QRadioButton>(kIdWholeChip)->setChecked(true);
  for (int id : kMainCaptionIds) setCaption(*this, *programmer_, uint16_t(id), false);
  programmer_->initialize(commandLine);
  refresh();
  QWidget* focus = control(programmer_->defaultButton);
  if (focus) focus->setFocus();
}

void ProgrammerDialog::configureHexView() {
  HexViewPort& view = programmer_->hexView;
  HexColorSet colors{0x55, {kHexViewBackground, 0, kHexViewBackground, 0, kHexViewBackground, 0,
                            kHexViewBackground, 0}};
  view.send(kHexSetColors, reinterpret_cast<uintptr_t>(&colors), 0);
  view.send(kHexSetFontHeight, 14, 0);
  view.send(kHexSetLayout, 0x60000, 0);
}

void ProgrammerDialog::bindControls() {
  onCommand(kIdSeriesList, [this] { programmer_->onSeriesSelected(as<QComboBox>(kIdSeriesList)->currentIndex()); });
  onCommand(kIdPartList, [this] { programmer_->onPartSelected(as<QComboBox>(kIdPartList)->currentIndex()); });
  onCommand(kIdLoadFile, [this] { programmer_->onLoadFile(); });
  for (int id : {kIdUpdateTarget, kIdUpdateProgrammer, kIdSaveZpf, kIdInsertIsp})
    onCommand(id, [this, id] { programmer_->onButton(id); });
  for (int i = 0; i < kOptionBoxCount; ++i)
    onCommand(kIdFirstOption + i,
              [this, i] { programmer_->onOptionClicked(i, as<QCheckBox>(kIdFirstOption + i)->isChecked()); });
  auto* iwdg = as<QLineEdit>(kIdIwdgEdit);
  HexDigitEdit::attach(iwdg);
  connect(iwdg, &QLineEdit::textEdited, this, [this](const QString& text) { programmer_->iwdgText = text.toStdString(); });
  onCommand(kIdAutoReload, [this] { programmer_->autoReload = as<QCheckBox>(kIdAutoReload)->isChecked(); });
  onCommand(kIdExit, [this] { reject(); });
  setAcceptDrops(true);  // code and project files dropped on the window
  control(kIdBanner)->installEventFilter(this);
  // A wheel notch never changes the series or the part: a change empties the
  // code buffer, so it is made only by choosing from the list.
  for (int id : {kIdSeriesList, kIdPartList}) control(id)->installEventFilter(this);
  for (QKeySequence keys : {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this] { showSystemMenu(); });
  }
}

void ProgrammerDialog::buildSystemMenu() {
  systemMenu_ = new QMenu(this);
  systemMenu_->setSeparatorsCollapsible(false);
  systemMenu_->addAction("Minimize", this, [this] { showMinimized(); });
  systemMenu_->addAction("Close", this, [this] { close(); });
  const auto about = ownResource("STRING", 101);
  const std::string aboutText = about ? std::string(about->begin(), about->end()) : std::string();
  if (!aboutText.empty()) {
    systemMenu_->addSeparator();
    systemMenu_->addAction("Check update", this, [this] { programmer_->onSystemCommand(kCmdCheckUpdate); });
    systemMenu_->addAction(q(aboutText), this, [this] { programmer_->onSystemCommand(kCmdAbout); });
  }
}

void ProgrammerDialog::showSystemMenu() {
  if (!systemMenu_) return;
  QWidget* banner = control(kIdBanner);
  systemMenu_->popup(banner->mapToGlobal(QPoint(0, banner->height())));
}

bool ProgrammerDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control(kIdBanner) && event->type() == QEvent::ContextMenu && systemMenu_) {
    systemMenu_->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }
  if (event->type() == QEvent::Wheel && (watched == control(kIdSeriesList) || watched == control(kIdPartList))) {
    event->ignore();
    return true;
  }
  return TemplateDialog::eventFilter(watched, event);
}

void ProgrammerDialog::refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  Programmer& p = *programmer_;
  // While an operation runs, the controls that feed it are disabled.
  const bool idle = p.operationBusy == 0;
  if (!p.windowTitle.empty()) setWindowTitle(q(p.windowTitle));
  auto showCombo = [this, idle](int id, const ComboModel& model) {
    auto* combo = as<QComboBox>(id);
    QSignalBlocker block(combo);
    bool same = combo->count() == int(model.entries.size());
    for (int i = 0; same && i < combo->count(); ++i)
      same = combo->itemText(i) == q(model.entries[size_t(i)].text) &&
             combo->itemData(i).toUInt() == model.entries[size_t(i)].data;
    if (!same) {
      combo->clear();
      for (const ComboEntry& e : model.entries) combo->addItem(q(e.text), e.data);
    }
    combo->setCurrentIndex(model.selected);
    combo->setEnabled(model.enabled && idle);
  };
  showCombo(kIdSeriesList, p.seriesList);
  showCombo(kIdPartList, p.partList);
  for (int i = 0; i < kOptionBoxCount; ++i) {
    const OptionCheckBox& o = p.options[size_t(i)];
    auto* box = as<QCheckBox>(kIdFirstOption + i);
    QSignalBlocker block(box);
    box->setText(q(o.caption));
    box->setChecked(o.checked);
    box->setEnabled(o.enabled && idle);
    box->setToolTip(q(o.tip));
  }
  auto* iwdg = as<QLineEdit>(kIdIwdgEdit);
  iwdg->setReadOnly(!idle);
  if (iwdg->text() != q(p.iwdgText)) {
    QSignalBlocker block(iwdg);
    iwdg->setText(q(p.iwdgText));
  }
  for (int pane : {kIdPanePath, kIdPaneSize, kIdPaneChecksum}) as<QLabel>(pane)->setText(q(p.panes[pane]));
  // A long path, or why a file given on the command line was not found,
  // may not fit the pane: the whole text shows as its tip.
  as<QLabel>(kIdPanePath)->setToolTip(q(p.panes[kIdPanePath]));
  for (int id : {kIdLoadFile, kIdUpdateTarget, kIdUpdateProgrammer, kIdSaveZpf})
    control(id)->setEnabled(p.isEnabled(id) && idle);
  for (int id : {kIdLoadFile, kIdUpdateTarget}) as<QPushButton>(id)->setDefault(p.defaultButton == id);
  {
    auto* reload = as<QCheckBox>(kIdAutoReload);
    QSignalBlocker block(reload);
    reload->setChecked(p.autoReload);
  }
  refreshing_ = false;
}

std::optional<AreaChoice> ProgrammerDialog::askArea(uint32_t preset) {
  AreaDialog dialog(*programmer_, preset, this);
  return dialog.run();
}

void ProgrammerDialog::drawProgress(int percent) {
  drawProgressPane(control(kIdPanePath), percent, programmer_->text(1109));
}

void ProgrammerDialog::repaint() { QWidget::repaint(); }

void ProgrammerDialog::showAbout() {
  CAboutDlg about(*programmer_, this);
  about.exec();
}

void ProgrammerDialog::closeEvent(QCloseEvent* event) {
  // The close request saves first, then goes the way of the cancel command.
  programmer_->saveSettingsOnClose();
  TemplateDialog::closeEvent(event);
}

void ProgrammerDialog::showEvent(QShowEvent* event) { TemplateDialog::showEvent(event); }

void ProgrammerDialog::reject() {
  // The window ends (close, Exit): an operation that runs is cancelled; a
  // transfer stops at its next report.
  if (onClose) onClose();
  programmer_->onExit();
  TemplateDialog::reject();
}

void ProgrammerDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (!programmer_->operationBusy && programmer_->isEnabled(kIdLoadFile) && droppedCodeFile(event->mimeData()))
    event->acceptProposedAction();
}

void ProgrammerDialog::dropEvent(QDropEvent* event) {
  auto path = droppedCodeFile(event->mimeData());
  if (!path || programmer_->operationBusy || !programmer_->isEnabled(kIdLoadFile)) return;
  event->acceptProposedAction();
  // After the drop has ended: the area dialog must not hold the drag source.
  QMetaObject::invokeMethod(
      this, [this, file = *path] { programmer_->loadChosenFile(file); }, Qt::QueuedConnection);
}

void ProgrammerDialog::changeEvent(QEvent* event) {
  TemplateDialog::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  if (!isActiveWindow()) {
    QWidget* now = QApplication::activeWindow();
    leftForOwnWindow_ = now != nullptr && now != this;
    return;
  }
  if (leftForOwnWindow_) {
    leftForOwnWindow_ = false;
    return;
  }
  programmer_->onActivate();
}

}  // namespace tolvar::programmer::qt
