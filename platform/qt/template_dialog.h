// TemplateDialog: a QDialog built from a table of controls placed in dialog
// units (converted with the template font's metrics), addressed by numeric id,
// with handlers bound by id.
#pragma once
#include <QDialog>
#include <QFont>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolvar::qt {

enum class ControlKind {
  PushButton,
  DefPushButton,
  GroupBox,
  Static,       // text label
  Edit,
  ComboDropDown,  // editable drop-down
  ComboList,      // drop-down list
  CheckBox,
  RadioButton,
  Bitmap,       // picture static
  Progress,
  Custom,       // made by the custom factory, named by className
};

enum ControlFlag : uint32_t {
  kDisabled = 1u << 0,
  kHidden = 1u << 1,
  kReadOnly = 1u << 2,
  kSunken = 1u << 3,     // sunken edge
  kCenterV = 1u << 4,    // text centred vertically
  kCenter = 1u << 5,     // text centred horizontally
  kSorted = 1u << 6,     // combo box keeps its entries sorted
  kVScroll = 1u << 7,
  kHScroll = 1u << 8,
  kUpperCase = 1u << 9,  // edit forces upper case
};

struct ControlTemplate {
  int id;  // -1 for controls without an id
  ControlKind kind;
  std::string text;
  int x, y, w, h;  // dialog units
  uint32_t flags = 0;
  std::string className = {};  // Custom controls
};

struct DialogTemplate {
  int id;
  std::string caption;
  std::string fontFace;
  int fontPoints;
  int width, height;  // dialog units
  std::vector<ControlTemplate> controls;
};

class TemplateDialog : public QDialog {
 public:
  using Factory = std::function<QWidget*(const ControlTemplate&, QWidget* parent)>;
  explicit TemplateDialog(const DialogTemplate& dialog, QWidget* parent = nullptr, Factory custom = {});

  QWidget* control(int id) const;
  template <typename T>
  T* as(int id) const { return qobject_cast<T*>(control(id)); }
  const DialogTemplate& dialogTemplate() const { return template_; }

  // Binds a handler to a control: click for buttons, check boxes and radio
  // buttons, text change for edits, selection change for combo boxes.
  void onCommand(int id, std::function<void()> handler);

  // Sets a control's text (id) or, for id 0, the window title.
  void setControlText(int id, const QString& text);
  // Applies the caption of a text id: the part before the first '|'.
  void applyCaption(int id, const std::string& text);

  int dluToPixelsX(int dlu) const;
  int dluToPixelsY(int dlu) const;
  QRect dluRect(int x, int y, int w, int h) const;

  void setSwallowEscape(bool on) { swallowEscape_ = on; }
  void setSwallowEnter(bool on) { swallowEnter_ = on; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* make(const ControlTemplate& c, const Factory& custom);
  DialogTemplate template_;
  QFont font_;
  int baseX_ = 8, baseY_ = 16;
  std::map<int, QWidget*> controls_;
  QObject* wheelFilter_ = nullptr;  // keeps wheel notches from unfocused lists
  bool swallowEscape_ = false;
  bool swallowEnter_ = false;
};

}  // namespace tolvar::qt
