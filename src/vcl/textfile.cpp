#include "vcl/textfile.h"

#include "vcl/sysutils.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcl {

QString NativePath(const QString& systemPath) {
    QString path = systemPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

namespace {

// A file that the tool creates is readable by all and writable by its owner
// (less what the umask takes away), never writable by everyone.
constexpr mode_t kModoNuevo = 0644;

int openPath(const QString& systemPath, int flags) {
    const QByteArray path = QFile::encodeName(NativePath(systemPath));
    int fd;
    do
        fd = ::open(path.constData(), flags | O_CLOEXEC, kModoNuevo);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool isRegularFile(int fd, struct stat* status) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (status)
        *status = st;
    return true;
}

// O_NONBLOCK only kept a FIFO or a device from holding the open; a regular
// file is written as usual.
void clearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// A writer holds the file alone, as a Windows program opening it without
// write sharing does: a second writer (another instance of the tool, for
// one) fails to open it instead of mixing its lines in.
bool lockExclusive(int fd) {
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

struct TextFile::Impl {
    QString path;
    int fd = -1;
    bool writable = false;
};

TextFile::TextFile(const QString& systemPath) : d(std::make_unique<Impl>()) { d->path = systemPath; }

TextFile::~TextFile() { Close(); }

bool TextFile::Reset() {
    Close();
    d->fd = openPath(d->path, O_RDONLY);
    d->writable = false;
    return d->fd >= 0;
}

// Writers hold the file alone while it is open (see lockExclusive). The
// name is not followed when it is a symbolic link, and anything but a
// regular file is refused: a line meant for the log never lands in a file
// that a link points to, and a FIFO or a device never holds the tool in
// open or in write.
bool TextFile::openForWriting(int flags, bool truncate) {
    Close();
    const int fd = openPath(d->path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | flags);
    if (fd < 0)
        return false;
    if (!isRegularFile(fd, nullptr)) {
        ::close(fd);
        return false;
    }
    clearNonBlocking(fd);
    // Truncate only once the file is ours, never under another writer.
    if (!lockExclusive(fd) || (truncate && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return false;
    }
    d->fd = fd;
    d->writable = true;
    return true;
}

bool TextFile::Rewrite() { return openForWriting(O_CREAT, true); }

bool TextFile::Append() { return openForWriting(O_APPEND, false); }

bool TextFile::AppendOrCreate() { return openForWriting(O_APPEND | O_CREAT, false); }

std::optional<QByteArray> TextFile::ReadAll() {
    Close();
    QFile f(NativePath(d->path));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

bool TextFile::Write(const QString& text) { return WriteBytes(ToAnsi(text)); }

bool TextFile::WriteBytes(const QByteArray& bytes) {
    if (d->fd < 0 || !d->writable)
        return false;
    // Writers write at the end. A write that stops short (a full disk) is
    // taken back, so that the file never ends in a piece of it.
    const off_t end = ::lseek(d->fd, 0, SEEK_END);
    if (writeAll(d->fd, bytes.constData(), bytes.size()))
        return true;
    if (end >= 0)
        while (::ftruncate(d->fd, end) != 0 && errno == EINTR) {
        }
    return false;
}

bool TextFile::Close() {
    if (d->fd < 0)
        return false;
    const int rc = ::close(d->fd); // also releases the lock
    d->fd = -1;
    d->writable = false;
    return rc == 0;
}

FileBytes ReadRegularFile(const QString& systemPath, qint64 maxBytes, bool exclusive, struct stat* status) {
    FileBytes result;
    // Without blocking: a FIFO with no writer would otherwise hold the open.
    const int fd = openPath(systemPath, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return result;
    struct stat st {};
    if (!isRegularFile(fd, &st)) {
        ::close(fd);
        result.outcome = ReadOutcome::NotRegular;
        return result;
    }
    if (exclusive && !lockExclusive(fd)) {
        ::close(fd);
        return result;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        result.outcome = ReadOutcome::TooLarge;
        return result;
    }
    // The size is looked at again as the bytes come: a file that grows while
    // it is read is still refused past the limit.
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return result;
        }
        if (n == 0)
            break;
        if (bytes.size() + n > maxBytes) {
            ::close(fd);
            result.outcome = ReadOutcome::TooLarge;
            return result;
        }
        bytes.append(buffer, n);
    }
    ::close(fd);
    if (status)
        *status = st;
    result.outcome = ReadOutcome::Read;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace vcl
