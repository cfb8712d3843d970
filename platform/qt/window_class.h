// Window classes registered by name, as a library registers its control
// class when it is loaded ("HEXEDIT10" by the HexEdit library). A dialog
// template names the class of a custom control; the registry makes it.
#pragma once
#include <QWidget>
#include <functional>
#include <map>
#include <string>

namespace tolvar {
class HexViewPort;
}

namespace tolvar::qt {

class WindowClassRegistry {
 public:
  // Makes a widget of the class as a child of parent.
  using Factory = std::function<QWidget*(QWidget* parent)>;
  void add(const std::string& className, Factory factory) { classes_[className] = std::move(factory); }
  bool has(const std::string& className) const { return classes_.count(className) != 0; }
  QWidget* create(const std::string& className, QWidget* parent) const {
    auto it = classes_.find(className);
    return it == classes_.end() ? nullptr : it->second(parent);
  }

 private:
  std::map<std::string, Factory> classes_;
};

// The registry of this process.
inline WindowClassRegistry& windowClasses() {
  static WindowClassRegistry registry;
  return registry;
}

// A library that provides window classes exports this C function; the loader
// calls it once with the process's registry.
using RegisterWindowClassesFn = int (*)(WindowClassRegistry* registry);
inline constexpr const char* kRegisterWindowClassesSymbol = "tolvar_register_window_classes";

}  // namespace tolvar::qt
