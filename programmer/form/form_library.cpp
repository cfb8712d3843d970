// TolvarForm: the request form's picture and PDF for the command line, drawn
// by the same code as the programmer's, with Qt Gui's painter classes. tolvar
// loads it only for those two outputs, so the command line itself needs no
// Qt at all. C entry points; each returns 0 or a system error code.
#include <QBuffer>
#include <QGuiApplication>
#include <QPageSize>
#include <QPdfWriter>
#include <cstdint>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "programmer/ui/form_render.h"

namespace {

// Fonts and painting need an application object; without a display it
// draws off-screen. It lives until the process ends.
void guiApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "tolvar";
  static char* argv[] = {name, nullptr};
  if (tolvar::environmentVariable("DISPLAY").empty() && tolvar::environmentVariable("WAYLAND_DISPLAY").empty())
    tolvar::setEnvironmentDefault("QT_QPA_PLATFORM", "offscreen");
  new QGuiApplication(argc, argv);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t tolvar_form_picture(const char* utf8Text,
                                                                                const char* path) {
  guiApplication();
  return tolvar::programmer::qt::saveFormPicture(QString::fromUtf8(utf8Text), path);
}

extern "C" __attribute__((visibility("default"))) uint32_t tolvar_form_pdf(const char* utf8Text, const char* path) {
  guiApplication();
  // Drawn in memory, then written as the picture is: the whole file or none.
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setResolution(1200);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setTitle(QStringLiteral("ZPF"));
    if (!tolvar::programmer::qt::paintFormPage(pdf, QString::fromUtf8(utf8Text))) return tolvar::kErrorWriteFault;
  }
  return tolvar::writeFileAtomically(path, bytes.constData(), size_t(bytes.size()));
}
