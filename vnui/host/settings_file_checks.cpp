#include "settings_file_checks.h"

#include <QtCore/QByteArray>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settingsfile {

bool isNonRegular(const QString& file)
{
    const QFileInfo info(file);
    return info.exists() && !info.isFile();
}

bool openRegular(QFile* input, const QString& file, QString* error, bool* missing)
{
    *missing = false;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        *missing = reason == ENOENT;
        struct stat status{};
        // A socket cannot be opened at all.
        const bool other = ::stat(QFile::encodeName(file).constData(), &status) == 0 && !S_ISREG(status.st_mode);
        *error = other ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(std::strerror(reason));
        return false;
    }
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!input->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = input->errorString();
        return false;
    }
    return true;
}

QString linkTarget(const QString& file)
{
    QFileInfo info(file);
    for (int links = 0; info.isSymLink(); ++links) {
        if (links == 40) // as the kernel gives up on a loop
            return file;
        info.setFile(info.symLinkTarget());
    }
    return info.absoluteFilePath();
}

QString unnameable()
{
    const char* variable = qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") ? "HOME" : "XDG_CONFIG_HOME";
    const QByteArray raw = qgetenv(variable);
    if (QFile::encodeName(QFile::decodeName(raw)) == raw)
        return QString();
    return QStringLiteral("$%1 is not text in the locale's encoding, so the file under it cannot be named")
        .arg(QLatin1String(variable));
}

} // namespace settingsfile
