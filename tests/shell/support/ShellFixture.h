// A program folder for main-window tests: a scratch folder whose "theme" is the repository's.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include "build_paths.h"
#include "skin/SkinControls.h"

// Gives the running test a folder of its own under the current directory and points the skin
// lookups at it. Call it from inside a test: the folder takes the test's name, and
// current_test_info() is null elsewhere. An older folder is removed first, so nothing from an
// earlier run is found.
inline QString MakeProgramFolder() {
    const QString name =
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const QString folder = QDir::current().filePath(QStringLiteral("program_") + name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile::link(QString::fromStdString(buildpaths::SourceDir() + "/theme"),
                folder + QStringLiteral("/theme"));
    skin::SetCurrentPath(folder);
    skin::SetResourcePath(QStringLiteral("theme"));
    return folder;
}

inline void WriteText(const QString& path, const char* text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

// A file that can't be opened and an empty one both give an empty string.
inline QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
