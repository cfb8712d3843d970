// Pictures of widgets taken by the UI tests: saved in a folder of the test
// program's own under the temporary folder (removed when the program ends),
// and copied into the folder $TOLVAR_SCREENSHOTS names, when it is set, for a
// person to look at.
#pragma once
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolvar::test {

inline const std::filesystem::path& screenshotFolder() {
  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tolvar-screenshots-" + std::to_string(getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  return folder.path;
}

inline void savePicture(const QImage& picture, const QString& file) {
  picture.save(QString::fromStdString((screenshotFolder() / file.toStdString()).string()));
  if (const char* keep = std::getenv("TOLVAR_SCREENSHOTS"); keep && *keep) {
    QDir().mkpath(QString::fromLocal8Bit(keep));
    picture.save(QDir(QString::fromLocal8Bit(keep)).filePath(file));
  }
}

inline QImage saveScreenshot(QWidget& widget, const QString& file) {
  QImage shot = widget.grab().toImage();
  savePicture(shot, file);
  return shot;
}

}  // namespace tolvar::test
