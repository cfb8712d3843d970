/*
 * Builds a fixed-size dialog from a control table and gives access to the controls by id. The
 * constructor first derives the pixel size of dialog units from the template font, then has make
 * create, place and register each control. Afterwards onCommand, setControlText and as look
 * controls up in that register, so they work only for controls with an id other than -1. Key
 * presses that reach the dialog can be swallowed before QDialog acts on them.
 */
#include "platform/qt/template_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace tolvar::qt {

namespace {

// A wheel notch goes to the list that has the keyboard focus, never to one the
// pointer merely passes over: scrolling over the window must not change a
// selection by accident.
class UnfocusedWheelFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && !w->hasFocus()) {
        // Returning true keeps the event from the list; ignoring it as well lets Qt offer it to
        // the parent widget, so an enclosing area can still scroll.
        event->ignore();
        return true;
      }
    }
    return false;
  }
};

}  // namespace

TemplateDialog::TemplateDialog(const DialogTemplate& dialog, QWidget* parent, Factory custom)
    : QDialog(parent), template_(dialog), font_(QString::fromStdString(dialog.fontFace), dialog.fontPoints) {
  setFont(font_);
  QFontMetrics fm(font_);
  // Dialog base units as the Windows dialog manager derives them from the
  // template font: average width of the Latin letters and the font height.
  const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Averages over the 26 letter pairs, then halves with rounding: an advance of 338 pixels gives
  // 13 per pair and a base of 7.
  baseX_ = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
  baseY_ = fm.height();
  if (baseX_ <= 0) baseX_ = 6;
  if (baseY_ <= 0) baseY_ = 13;
  setWindowTitle(QString::fromStdString(dialog.caption));
  // Tool tips show whether or not the window is the active one.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  // Must exist before the first make call, which installs it on the combo boxes. The dialog owns
  // it as its parent.
  wheelFilter_ = new UnfocusedWheelFilter(this);
  setFixedSize(dluToPixelsX(dialog.width), dluToPixelsY(dialog.height));
  // Group boxes first, so the controls inside lie above them.
  for (const auto& c : template_.controls)
    if (c.kind == ControlKind::GroupBox) make(c, custom);
  for (const auto& c : template_.controls)
    if (c.kind != ControlKind::GroupBox) make(c, custom);
}

// A horizontal unit is a quarter of baseX_, and adding 2 rounds to the nearest pixel: 50 units at
// base 7 are 352 / 4 = 88.
int TemplateDialog::dluToPixelsX(int dlu) const { return (dlu * baseX_ + 2) / 4; }
// A vertical unit is an eighth of baseY_, and adding 4 rounds: 14 units at base 13 are 186 / 8 =
// 23.
int TemplateDialog::dluToPixelsY(int dlu) const { return (dlu * baseY_ + 4) / 8; }

QRect TemplateDialog::dluRect(int x, int y, int w, int h) const {
  return QRect(dluToPixelsX(x), dluToPixelsY(y), dluToPixelsX(w), dluToPixelsY(h));
}

QWidget* TemplateDialog::make(const ControlTemplate& c, const Factory& custom) {
  QWidget* w = nullptr;
  const QString text = QString::fromStdString(c.text);
  switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* b = new QPushButton(text, this);
      // In a QDialog push buttons are auto-default, so one with the focus would take over Enter
      // from the template's default button.
      b->setAutoDefault(false);
      b->setDefault(c.kind == ControlKind::DefPushButton);
      w = b;
      break;
    }
    case ControlKind::GroupBox: w = new QGroupBox(text, this); break;
    case ControlKind::Static: {
      auto* l = new QLabel(text, this);
      Qt::Alignment a = (c.flags & kCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
      a |= (c.flags & kCenterV) ? Qt::AlignVCenter : Qt::AlignTop;
      l->setAlignment(a);
      if (c.flags & kSunken) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      l->setTextFormat(Qt::PlainText);
      w = l;
      break;
    }
    case ControlKind::Edit: {
      auto* e = new QLineEdit(text, this);
      e->setReadOnly(c.flags & kReadOnly);
      w = e;
      break;
    }
    case ControlKind::ComboDropDown:
    case ControlKind::ComboList: {
      auto* cb = new QComboBox(this);
      cb->setEditable(c.kind == ControlKind::ComboDropDown);
      // Otherwise Enter in the edit part would add the typed text to the list.
      if (cb->isEditable()) cb->setInsertPolicy(QComboBox::NoInsert);
      cb->setFocusPolicy(Qt::StrongFocus);  // a wheel notch neither focuses it
      cb->installEventFilter(wheelFilter_);
      w = cb;
      break;
    }
    case ControlKind::CheckBox: w = new QCheckBox(text, this); break;
    case ControlKind::RadioButton: w = new QRadioButton(text, this); break;
    case ControlKind::Bitmap: {
      auto* l = new QLabel(this);
      l->setScaledContents(true);
      w = l;
      break;
    }
    case ControlKind::Progress: {
      auto* p = new QProgressBar(this);
      p->setRange(0, 100);
      p->setValue(0);
      p->setTextVisible(false);
      w = p;
      break;
    }
    case ControlKind::Custom:
      // The factory may be empty or return null. A plain widget then holds the place, so the code
      // below has a widget to work on and the id still resolves.
      if (custom) w = custom(c, this);
      if (!w) w = new QWidget(this);
      break;
  }
  w->setFont(font_);
  QRect r = dluRect(c.x, c.y, c.w, c.h);
  // Combo boxes are as high as their edit part; the template height covers the
  // dropped-down list.
  if (c.kind == ControlKind::ComboDropDown || c.kind == ControlKind::ComboList)
    r.setHeight(std::max(w->sizeHint().height(), dluToPixelsY(12)));
  w->setGeometry(r);
  if (c.id != -1) w->setObjectName(QString("ctl%1").arg(c.id));
  if (c.flags & kDisabled) w->setEnabled(false);
  // A child hidden explicitly stays hidden when the dialog is shown, until something shows it.
  if (c.flags & kHidden) w->hide();
  if (c.kind == ControlKind::GroupBox) w->lower();
  // If an id occurs twice, the control made last is the one found. Group boxes are made first, so
  // another control with the same id replaces them here.
  if (c.id != -1) controls_[c.id] = w;
  return w;
}

QWidget* TemplateDialog::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// An unknown id is ignored, so the controls must exist before handlers are bound. Each call adds a
// connection: binding twice to one control runs both handlers.
void TemplateDialog::onCommand(int id, std::function<void()> handler) {
  QWidget* w = control(id);
  if (!w) return;
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    connect(b, &QAbstractButton::clicked, this, [handler] { handler(); });
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // textChanged also fires when code changes the text, so setControlText on an edit runs its
    // handler too.
    connect(e, &QLineEdit::textChanged, this, [handler] { handler(); });
  } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
    // A change of selection only: picking the selected entry again is none.
    connect(cb, &QComboBox::currentIndexChanged, this, [handler] { handler(); });
  }
}

void TemplateDialog::setControlText(int id, const QString& text) {
  if (id == 0) {
    setWindowTitle(text);
    return;
  }
  // An unknown id, or a control without a settable text such as a progress bar or a plain
  // drop-down list, is left as it is.
  QWidget* w = control(id);
  if (!w) return;
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
  else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
  else if (auto* cb = qobject_cast<QComboBox*>(w); cb && cb->isEditable()) cb->setEditText(text);
}

void TemplateDialog::applyCaption(int id, const std::string& text) {
  // Without a '|' find returns npos and the whole text is used; "Open|Open a file" gives "Open".
  std::string caption = text.substr(0, text.find('|'));
  setControlText(id, QString::fromStdString(caption));
}

void TemplateDialog::keyPressEvent(QKeyEvent* event) {
  // QDialog would close the dialog on Escape and click the default button on Enter. Accepting the
  // event here stops both, and also keeps the key from going on to a parent.
  if (swallowEscape_ && event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  if (swallowEnter_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace tolvar::qt
