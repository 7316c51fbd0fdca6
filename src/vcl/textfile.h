#pragma once
// Text files of the class library. A path that the system builds uses '\' as
// its separator; every '\' becomes '/' where the path meets the file system.
// No call raises: each reports success, as the class library's routines do
// with I/O checking off. Writers open only a regular file, never through a
// final symbolic link and never waiting on a FIFO or a device; a file they
// create gets rw-r--r-- less the umask.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

struct stat;

namespace vcl {

QString NativePath(const QString& systemPath);

class TextFile {
public:
    explicit TextFile(const QString& systemPath);
    ~TextFile();
    // Opens an existing file for reading (shared).
    bool Reset();
    // Creates the file anew, empty, and opens it for writing.
    bool Rewrite();
    // Opens an existing file for writing at its end.
    bool Append();
    // Opens the file for writing at its end, creating it when it does not
    // exist yet; never empties a file that exists.
    bool AppendOrCreate();
    // The whole file (shared reading); nullopt when it cannot be opened.
    std::optional<QByteArray> ReadAll();
    // Writes the text as Windows-1252 bytes, whole or not at all.
    bool Write(const QString& text);
    bool WriteBytes(const QByteArray& bytes);
    bool Close();

private:
    bool openForWriting(int flags, bool truncate);
    struct Impl;
    std::unique_ptr<Impl> d;
};

// How a bounded read of a whole file ended.
enum class ReadOutcome {
    Read,       // the bytes are there
    NotOpened,  // missing, no access, or held by another program
    NotRegular, // a FIFO, a device, a directory: never read
    TooLarge,   // larger than the limit: refused, nothing read into memory
};

struct FileBytes {
    ReadOutcome outcome = ReadOutcome::NotOpened;
    QByteArray bytes;
};

// Reads a whole regular file of at most maxBytes. The open never waits (a
// FIFO or a device is refused at once); a symbolic link is followed, and
// what it leads to must be a regular file. exclusive: no other program may
// hold the file open for writing meanwhile (it is then not opened). status:
// when given, the file's status as it was opened.
FileBytes ReadRegularFile(const QString& systemPath, qint64 maxBytes, bool exclusive, struct stat* status = nullptr);

} // namespace vcl
