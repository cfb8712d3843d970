// Parsed once for every widget test program (see tests/CMakeLists.txt).
#include "tests/pch/test_pch.h"

#include <QApplication>
#include <QtTest/QtTest>
#include <QtWidgets>
