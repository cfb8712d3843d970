// Window classes registered by name, as a library registers its control
// class when it is loaded ("HEXEDIT10" by the HexEdit library). A dialog
// template names the class of a custom control; the registry makes it.
#pragma once
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "platform/module.h"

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

// Lets a loaded library register its classes in this process's registry:
// 0, 127 when the library has no such function, or the function's result.
inline uint32_t registerWindowClassesOf(const Module& library) {
  auto registerClasses = library.function<RegisterWindowClassesFn>(kRegisterWindowClassesSymbol);
  if (!registerClasses) return 127;  // the procedure is missing
  return uint32_t(registerClasses(&windowClasses()));
}

}  // namespace tolvar::qt
