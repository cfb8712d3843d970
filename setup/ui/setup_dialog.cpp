/*
 * Builds the setup and about dialogs from templates, draws their artwork and connects the controls
 * to two workers, one for the IDE integration and one for the adapter firmware. Clicks go straight
 * to a worker; the integration gets the dialog as its view, while firmware events are queued to
 * the application's thread and handled there. The constructor's order matters: the progress bar is
 * looked up before the status bar is built, the panes exist before text is put in them, and the
 * key filter is installed before the menu is made.
 */
#include "setup/ui/setup_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

namespace tolvar::setup {

using qt::ControlKind;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kStatusBarMinHeight = 24;
constexpr int kPaneOneWidth = 100;

}  // namespace

qt::DialogTemplate setupDialogTemplate() {
  return {102,
          kSetupTitle,
          "MS Shell Dlg",
          8,
          239,
          142,
          {
              {kIdBanner, ControlKind::Bitmap, "", 0, 0, 240, 38},
              {kIdIntro, ControlKind::Static, "", 9, 43, 222, 17},
              {kIdFirmware, ControlKind::PushButton, "Update Brisa Firmware for CM0+", 7, 60, 131, 14},
              {-1, ControlKind::GroupBox, "Keil MDK folder", 5, 75, 229, 48},
              {kIdMdkFolder, ControlKind::Edit, "", 10, 85, 166, 14, qt::kHScroll},
              {kIdBrowse, ControlKind::PushButton, "Browse(&B)", 180, 84, 50, 16},
              {kIdInstall, ControlKind::PushButton, "Install(&I)", 9, 103, 50, 16},
              {kIdUninstall, ControlKind::PushButton, "Uninstall(&U)", 68, 103, 50, 16},
              {kIdExit, ControlKind::PushButton, "Exit(&X)", 126, 103, 50, 16},
              {kIdProgress, ControlKind::Progress, "", 0, 128, 175, 14},
          }};
}

// Control 1085 is left empty here because CAboutDlg fills in the version.
qt::DialogTemplate aboutDialogTemplate() {
  return {100,
          "About TolvarSetup",
          "MS Shell Dlg",
          8,
          190,
          62,
          {
              {-1, ControlKind::Bitmap, "", 14, 14, 21, 20},
              {1085, ControlKind::Static, "", 46, 14, 136, 10},
              {-1, ControlKind::Static, "IDE integration and adapter firmware update for the Brisa adapter", 46, 26, 136, 18},
              {1, ControlKind::DefPushButton, "OK", 133, 44, 50, 14},
          }};
}

// Sizes follow from the given size, and later shapes paint over earlier ones, so the background
// comes first and the words last.
QPixmap drawBanner(const QSize& size) {
  QPixmap pm(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, size.width(), size.height());
  sky.setColorAt(0, QColor(0x0B, 0x3C, 0x5D));
  sky.setColorAt(1, QColor(0x1D, 0x7A, 0x8C));
  p.fillRect(pm.rect(), sky);
  // A row of faint pins along the bottom, as on a chip's edge.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 40));
  for (int x = 6; x < size.width(); x += 12) p.drawRect(x, size.height() - 6, 6, 6);
  // The chip.
  const int h = size.height() * 6 / 10, top = (size.height() - h) / 2 - 2, left = size.width() - h - 18;
  p.setBrush(QColor(0x22, 0x22, 0x2A));
  p.setPen(QPen(QColor(0xC9, 0xD6, 0xDF), 1));
  p.drawRoundedRect(left, top, h, h, 3, 3);
  p.setPen(QColor(0xF2, 0xA9, 0x00));
  // The lower bound keeps the text from shrinking to nothing on a very small banner.
  QFont chipFont("Arial", std::max(6, h / 4), QFont::Bold);
  p.setFont(chipFont);
  p.drawText(QRect(left, top, h, h), Qt::AlignCenter, "M0+");
  // The words.
  p.setPen(Qt::white);
  QFont big("Arial", std::max(8, size.height() / 4), QFont::Bold);
  p.setFont(big);
  // The box starts at 12 and is left - 20 wide, so it ends 8 pixels before the chip.
  p.drawText(QRect(12, 2, left - 20, size.height() / 2 + 2), Qt::AlignLeft | Qt::AlignBottom, "zentrio Brisa");
  QFont small("Arial", std::max(6, size.height() / 8));
  p.setFont(small);
  p.setPen(QColor(0xC9, 0xE4, 0xEC));
  p.drawText(QRect(12, size.height() / 2 + 4, left - 20, size.height() / 2 - 8), Qt::AlignLeft | Qt::AlignTop,
             "Driver, programmer and DFP for Keil MDK");
  return pm;
}

QIcon drawSetupIcon() {
  QIcon icon;
  // Each size is drawn on its own instead of being scaled; the lengths are fractions of s, so the
  // shapes keep their proportions.
  for (int s : {16, 32, 48}) {
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x0B, 0x3C, 0x5D));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s / 6.0, s / 6.0);
    // Chip with pins, and an arrow into it.
    const double c = s * 0.28;
    p.setBrush(QColor(0xF2, 0xA9, 0x00));
    for (int i = 0; i < 3; ++i) {
      // Splits the chip's side into three and puts a pin at the middle of each part; s / 32 is
      // half a pin's height. For s = 32 the middle pin is centred on 16, so it starts at 15 and is
      // 2 high.
      double y = c + (s - 2 * c) * (i + 0.5) / 3 - s / 32.0;
      p.drawRect(QRectF(c - s / 10.0, y, s / 10.0, s / 16.0));
      p.drawRect(QRectF(s - c, y, s / 10.0, s / 16.0));
    }
    p.setBrush(QColor(0xE8, 0xEE, 0xF2));
    p.drawRect(QRectF(c, c, s - 2 * c, s - 2 * c));
    // y grows downwards, so the point at 0.36 is the tip and the arrow points up, with its shaft
    // added below.
    QPainterPath arrow;
    arrow.moveTo(s * 0.5, s * 0.36);
    arrow.lineTo(s * 0.64, s * 0.52);
    arrow.lineTo(s * 0.36, s * 0.52);
    arrow.closeSubpath();
    p.fillPath(arrow, QColor(0x1D, 0x7A, 0x8C));
    p.fillRect(QRectF(s * 0.45, s * 0.52, s * 0.1, s * 0.14), QColor(0x1D, 0x7A, 0x8C));
    icon.addPixmap(pm);
  }
  return icon;
}

CTolvarSetupDlg::CTolvarSetupDlg(SetupDialogPorts ports, QWidget* parent)
    : TemplateDialog(setupDialogTemplate(), parent), ports_(std::move(ports)), icon_(drawSetupIcon()) {
  // Looked up before buildStatusBar(), which raises the bar above its pane.
  progress_ = as<QProgressBar>(kIdProgress);
  setWindowIcon(icon_);
  setControlText(0, kSetupTitle);
  setControlText(kIdIntro, kIntroText);
  as<QLabel>(kIdIntro)->setWordWrap(true);
  // The banner is drawn at the size the template gave the label, so it needs no scaling.
  if (auto* banner = as<QLabel>(kIdBanner)) banner->setPixmap(drawBanner(banner->size()));
  buildStatusBar();
  Version v = ports_.version.value_or(Version{});
  panes_[1]->setText(q(format("v%d.%d.%d.%d", v.part[0], v.part[1], v.part[2], v.part[3])));
  // Both buttons start disabled and are switched by setInstallState(), once a folder has been
  // examined.
  control(kIdInstall)->setEnabled(false);
  control(kIdUninstall)->setEnabled(false);

  SetupContext ctx;
  ctx.ui = ports_.ui;
  ctx.shell = ports_.shell;
  ctx.view = this;
  ctx.ownFolder = ports_.ownFolder;
  ctx.title = ports_.title;
  ctx.toolsMenuKey = ports_.toolsMenuKey;
  ctx.registryFor = ports_.registryFor;
  integration_ = std::make_unique<IdeIntegration>(std::move(ctx));

  FirmwareUpdatePorts fw = ports_.firmware;
  // A QPointer turns null when the dialog is destroyed, so an event still in the queue can tell
  // that its target is gone.
  QPointer<CTolvarSetupDlg> self(this);
  // Only queues the event, whatever thread calls it; the copy of event keeps its data until the
  // handler runs.
  fw.post = [self](const OperationEvent& event) {
    QCoreApplication* app = QCoreApplication::instance();
    // There is no application object left during shutdown, and the event is dropped then.
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [self, event] {
          if (!self) return;
          FirmwareBar bar;
          bar.setProgress = [self](int percent) {
            if (self && self->progress_) self->progress_->setValue(percent);
          };
          bar.setWaiting = [self](const std::string& what, uint32_t ms) {
            if (self) self->showWaiting(what, ms);
          };
          // firmware_ is assigned only after this lambda is made. That works because the queued
          // call runs from the event loop, after the constructor.
          self->firmware_->handleEvent(event, *self->ports_.ui, bar);
        },
        Qt::QueuedConnection);
  };
  firmware_ = std::make_unique<SetupFirmwareUpdater>(std::move(fw));

  onCommand(kIdBrowse, [this] { onBrowse(); });
  onCommand(kIdInstall, [this] { integration_->install(); });
  onCommand(kIdUninstall, [this] { integration_->uninstall(); });
  onCommand(kIdExit, [this] { accept(); });
  onCommand(kIdFirmware, [this] { firmware_->clicked(); });

  // Enter and Escape are swallowed wherever the focus is.
  setSwallowEnter(true);
  setSwallowEscape(true);
  // Covers the children that exist now. The menu is made afterwards and does not get the filter,
  // which would take Enter and Escape away from it.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  buildSystemMenu();
  for (QKeySequence keys : {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this] { showSystemMenu(); });
  }
}

CTolvarSetupDlg::~CTolvarSetupDlg() = default;

QProgressBar* CTolvarSetupDlg::progressBar() const { return progress_; }

void CTolvarSetupDlg::showWaiting(const std::string& what, uint32_t ms) {
  if (!progress_) return;
  // Made at the first wait and used again for later ones.
  if (!waitTimer_) {
    waitTimer_ = new QTimer(this);
    waitTimer_->setInterval(1000);
    connect(waitTimer_, &QTimer::timeout, this, [this] { showWaitLeft(); });
  }
  waitText_ = what;
  // A steady clock, so setting the system time does not stretch or cut the countdown.
  waitUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // An empty text ends the wait and puts the plain percentage format back for the next use.
  if (what.empty()) {
    waitTimer_->stop();
    progress_->setTextVisible(false);
    progress_->setFormat("%p%");
    return;
  }
  progress_->setTextVisible(true);
  // Shown at once, since the timer's first tick comes a second later.
  showWaitLeft();
  waitTimer_->start();
}

void CTolvarSetupDlg::showWaitLeft() {
  using namespace std::chrono;
  // Adding 999 ms before the cut to whole seconds rounds up: 1500 ms left shows 2 s, and 1 ms
  // still shows 1 s.
  const auto left = duration_cast<seconds>(waitUntil_ - steady_clock::now() + milliseconds(999)).count();
  // The timer runs on past the deadline until the wait is ended, so negative values are held at 0.
  progress_->setFormat(q(waitText_ + ": " + std::to_string(std::max<long long>(left, 0)) + " s"));
}

void CTolvarSetupDlg::buildStatusBar() {
  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName("statusBar0xE801");
  statusBar_->setSizeGripEnabled(false);
  // The fixed minimum applies unless the style asks for more height.
  const int h = std::max(kStatusBarMinHeight, statusBar_->sizeHint().height());
  // Placed by hand along the bottom edge, so the dialog must have its final size before this runs.
  statusBar_->setGeometry(0, height() - h, width(), h);
  for (int i = 0; i < 2; ++i) {
    panes_[i] = new QLabel(statusBar_);
    panes_[i]->setObjectName(QString("pane%1").arg(103 + i));
    panes_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  // Leaves 100 pixels for pane 1, which takes up the rest through its stretch factor.
  panes_[0]->setFixedWidth(width() - kPaneOneWidth);
  statusBar_->addWidget(panes_[0]);
  statusBar_->addWidget(panes_[1], 1);
  panes_[0]->clear();
  panes_[1]->clear();
  // The progress bar lies over pane 0, as the template places it.
  if (progress_) progress_->raise();
}

void CTolvarSetupDlg::buildSystemMenu() {
  systemMenu_ = new QMenu(this);
  systemMenu_->setSeparatorsCollapsible(false);
  systemMenu_->addAction("Minimize", this, [this] { showMinimized(); });
  systemMenu_->addAction("Close", this, [this] { close(); });
  systemMenu_->addSeparator();
  // Goes through onSysCommand() as the about item does, so both commands are dispatched in one
  // place.
  systemMenu_->addAction("Check update", this, [this] { onSysCommand(kSysCommandCheckUpdate); });
  systemMenu_->addAction(q(ports_.aboutItem), this, [this] { onSysCommand(kSysCommandAbout); });
}

void CTolvarSetupDlg::showSystemMenu() {
  QWidget* banner = control(kIdBanner);
  // The shortcuts carry no pointer position, so the menu opens below the left end of the banner.
  systemMenu_->popup(banner->mapToGlobal(QPoint(0, banner->height())));
}

void CTolvarSetupDlg::onSysCommand(int command) {
  // Windows uses the low four bits of a system command itself, so they are masked off: 0x0012 is
  // compared as 0x0010. The command constants must therefore have these bits clear.
  switch (command & 0xFFF0) {
    case kSysCommandAbout: {
      CAboutDlg about(icon_, ports_.version, this);
      about.exec();
      break;
    }
    case kSysCommandCheckUpdate:
      if (ports_.checkUpdate) ports_.checkUpdate();
      break;
    default: break;
  }
}

void CTolvarSetupDlg::onBrowse() {
  panes_[0]->clear();
  auto folder = ports_.ui->browseFolder(kBrowseTitle);
  // No result leaves the folder and path as they were, while an empty one counts as a failure and
  // is reported.
  if (!folder) return;
  if (folder->empty()) {
    ports_.ui->show("Fail to get directory !", kSetupTitle, Icon::Error);
    setFolderText("");
    return;
  }
  integration_->toolsIniPath = *folder;
  setFolderText(*folder);
  integration_->toolsIniPath += "/";
  integration_->toolsIniPath += "Tools.ini";
  // Must come last, as the path is complete only now: "D:/MDK" has become "D:/MDK/Tools.ini".
  integration_->refreshInstallState();
}

void CTolvarSetupDlg::setInstallState(bool installEnabled, bool uninstallEnabled, const std::string& installText) {
  control(kIdInstall)->setEnabled(installEnabled);
  control(kIdUninstall)->setEnabled(uninstallEnabled);
  setControlText(kIdInstall, q(installText));
}

std::string CTolvarSetupDlg::folderText() const { return as<QLineEdit>(kIdMdkFolder)->text().toStdString(); }

void CTolvarSetupDlg::setFolderText(const std::string& text) { setControlText(kIdMdkFolder, q(text)); }

// Any other pane number gives an empty string instead of an access outside the array.
QString CTolvarSetupDlg::statusText(int pane) const { return pane == 0 || pane == 1 ? panes_[pane]->text() : QString(); }

bool CTolvarSetupDlg::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends ShortcutOverride ahead of the key press to ask whether the widget wants the key.
  // Taking both keeps Enter and Escape from reaching a shortcut or the default button.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      event->accept();
      return true;
    }
  }
  // A right click on the banner opens the same menu at the pointer.
  if (watched == control(kIdBanner) && event->type() == QEvent::ContextMenu) {
    systemMenu_->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }
  return TemplateDialog::eventFilter(watched, event);
}

// The Close item of the menu comes here too, through close().
void CTolvarSetupDlg::closeEvent(QCloseEvent* event) {
  // The close box closes the dialog as Cancel.
  event->accept();
  reject();
}

CAboutDlg::CAboutDlg(const QIcon& icon, const std::optional<Version>& version, QWidget* parent)
    : TemplateDialog(aboutDialogTemplate(), parent) {
  setWindowIcon(icon);
  QLabel* picture = nullptr;
  for (auto* l : findChildren<QLabel*>()) {
    // The version label has no text yet either, so the missing object name is what singles out the
    // picture.
    if (l->objectName().isEmpty() && l->text().isEmpty()) picture = l;
    l->setWordWrap(true);
  }
  if (picture) picture->setPixmap(icon.pixmap(32, 32));
  Version v = version.value_or(Version{});
  setControlText(1085, q(format("TolvarSetup, Version %d.%d.%d.%d", v.part[0], v.part[1], v.part[2], v.part[3])));
  onCommand(1, [this] { accept(); });
}

}  // namespace tolvar::setup
