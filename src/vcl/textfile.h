#pragma once
// Text files of the class library. A path that the system builds uses '\' as
// its separator; every '\' becomes '/' where the path meets the file system.
// No call raises: each reports success, as the class library's routines do
// with I/O checking off.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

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

// Opens the file read-only and exclusively (no other program may hold it
// open for writing meanwhile) and returns its bytes; nullopt when it cannot
// be opened.
std::optional<QByteArray> ReadFileExclusive(const QString& systemPath);

} // namespace vcl
